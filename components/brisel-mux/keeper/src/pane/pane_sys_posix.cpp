#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include "os/pty.hpp"
#include "pane/pane_sys.hpp"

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

base::Status resize(int fd, uint32_t cols, uint32_t rows) {
    winsize ws{};
    ws.ws_col = os::pty::clamp_cells(cols);
    ws.ws_row = os::pty::clamp_cells(rows);
    if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return base::fail(os::last_error("TIOCSWINSZ"));
    return {};
}

}  // namespace brisel_mux::keeper::pane::sys
