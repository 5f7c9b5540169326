#include "fd_handle_posix.hpp"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrel_terminal::tty::detail {
namespace {

using brisel_mux::os::Event;
using brisel_mux::os::Fd;

class FdHandle {
public:
    FdHandle(Fd fd, std::shared_ptr<const Event> closed)
        : fd_(std::move(fd)), closed_(std::move(closed)) {
        int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    }

protected:
    // Waits until the descriptor is ready for `events` or the terminal is
    // closed.
    base::Status wait_ready(short events) {
        pollfd fds[2] = {{fd_.get(), events, 0}, {closed_ ? closed_->fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) return base::fail(brisel_mux::os::last_error("poll"));
        if (fds[1].revents != 0) return base::fail(closed_error());
        return {};
    }

protected:
    static base::Error closed_error() {
        return base::Error::from_errno("the terminal was closed", EPIPE);
    }

    Fd fd_;
    std::shared_ptr<const Event> closed_;
};

class FdReader final : public blocking::SystemReader, FdHandle {
public:
    using FdHandle::FdHandle;

    base::Result<size_t> read(std::span<uint8_t> buf) override {
        if (buf.empty()) return 0;
        for (;;) {
            if (auto ready = wait_ready(POLLIN); !ready) return base::fail(ready.error());
            ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EAGAIN) continue;
            if (errno == EIO) return 0;
            return base::fail(brisel_mux::os::last_error("read"));
        }
    }
};

class FdWriter final : public blocking::SystemWriter, FdHandle {
public:
    using FdHandle::FdHandle;

    base::Result<size_t> write(std::span<const uint8_t> data) override {
        if (data.empty()) return 0;
        for (;;) {
            if (auto ready = wait_ready(POLLOUT); !ready) return base::fail(ready.error());
            ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EAGAIN) continue;
            return base::fail(brisel_mux::os::last_error("write"));
        }
    }
};

}  // namespace

std::unique_ptr<blocking::SystemReader> fd_reader(Fd fd, std::shared_ptr<const Event> closed) {
    return std::make_unique<FdReader>(std::move(fd), std::move(closed));
}

std::unique_ptr<blocking::SystemWriter> fd_writer(Fd fd, std::shared_ptr<const Event> closed) {
    brisel_mux::os::ignore_sigpipe();
    return std::make_unique<FdWriter>(std::move(fd), std::move(closed));
}

}  // namespace kestrel_terminal::tty::detail
