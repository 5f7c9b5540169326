#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "os/pty.hpp"

namespace brisel_mux::os::pty {

uint16_t clamp_cells(uint32_t cells) {
    if (cells < 1) return 1;
    if (cells > 32767) return 32767;
    return static_cast<uint16_t>(cells);
}

base::Result<Pty> Pty::open(uint32_t cols, uint32_t rows) {
    auto master = Fd::check(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
    if (!master) return base::fail(master.error());
    if (::grantpt(master->get()) != 0) return base::fail(last_error("grantpt"));
    if (::unlockpt(master->get()) != 0) return base::fail(last_error("unlockpt"));
    char name[128];
    if (int err = ::ptsname_r(master->get(), name, sizeof name); err != 0) {
        return base::fail(base::Error::from_errno("ptsname_r", err));
    }
    auto slave =
        Fd::check(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC), std::string("cannot open ") + name);
    if (!slave) return base::fail(slave.error());
    Pty pty(std::move(*master), std::move(*slave), name);
    if (auto ok = pty.resize(cols, rows); !ok) return base::fail(ok.error());
    return pty;
}

base::Status Pty::resize(uint32_t cols, uint32_t rows) {
    return pty::resize(master_.get(), cols, rows);
}

base::Status resize(int master, uint32_t cols, uint32_t rows) {
    winsize ws{};
    ws.ws_col = clamp_cells(cols);
    ws.ws_row = clamp_cells(rows);
    // The kernel sends SIGWINCH to the terminal's foreground process group.
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return base::fail(last_error("TIOCSWINSZ"));
    return {};
}

base::Result<std::pair<uint16_t, uint16_t>> size_of(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return base::fail(last_error("TIOCGWINSZ"));
    return std::make_pair(ws.ws_col, ws.ws_row);
}

}  // namespace brisel_mux::os::pty
