#include <cerrno>
#include <csignal>
#include <mutex>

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

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace brisel_mux::os
