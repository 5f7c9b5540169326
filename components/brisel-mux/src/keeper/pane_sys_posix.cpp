#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>

#include "pane_sys.hpp"

namespace brisel_mux::keeper::pane::sys {

base::Result<os::Fd> duplicate(int fd) {
    return os::Fd::check(::fcntl(fd, F_DUPFD_CLOEXEC, 0), "F_DUPFD_CLOEXEC");
}

bool wait_readable(int fd, std::optional<base::Millis> timeout) {
    pollfd p{fd, POLLIN, 0};
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

void hang_up(os::process::Process& process) {
    // A program that has already ended cannot be signalled; that is fine.
    (void)process.signal(SIGHUP);
}

}  // namespace brisel_mux::keeper::pane::sys
