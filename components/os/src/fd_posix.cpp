#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "os/fd.hpp"

namespace brisel_mux::os {

base::Result<Fd> Fd::check(int raw, std::string_view label) {
    if (raw < 0) return base::fail(last_error(label));
    return Fd(raw);
}

void Fd::reset(int fd) {
    if (fd_ >= 0) {
        // A close interrupted by a signal has still released the descriptor
        // on Linux; retrying could close someone else's.
        ::close(fd_);
    }
    fd_ = fd < 0 ? -1 : fd;
}

base::Error last_error(std::string_view label) {
    int err = errno;
    return base::Error::from_errno(label, err);
}

int last_error_code() {
    return errno;
}

base::Result<Fd> duplicate(int fd, int lowest) {
    return Fd::check(::fcntl(fd, F_DUPFD_CLOEXEC, lowest), "fcntl(F_DUPFD_CLOEXEC)");
}

bool wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout) {
    pollfd p{fd, POLLIN, 0};
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace brisel_mux::os
