// Pseudo-terminals: the console every pane program runs in.
//
// The keeper holds the master side; the pane's program gets the slave side
// as its controlling terminal and standard streams. The keeper keeps its own
// copy of the slave open only until the program has started: after that,
// reading the master fails with EIO once the program and every process it
// left behind have closed the terminal, which is how the end of a pane's
// output is seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "os/fd.hpp"

namespace brisel_mux::os::pty {

// What the keeper reports as its console kind on the wire.
inline constexpr std::string_view CONSOLE_KIND = "Unix";

// Sizes are clamped to 1..32767 cells on each axis.
uint16_t clamp_cells(uint32_t cells);

class Pty {
public:
    static base::Result<Pty> open(uint32_t cols, uint32_t rows);

    base::Status resize(uint32_t cols, uint32_t rows);

    int master() const { return master_.get(); }
    // The keeper's copy of the slave side; -1 once closed.
    int slave() const { return slave_.get(); }
    const std::string& slave_name() const { return slave_name_; }
    void close_slave() { slave_.reset(); }
    // The master, for a reader that owns it from now on (or a hand-off).
    Fd take_master() { return std::move(master_); }

private:
    Pty(Fd master, Fd slave, std::string name)
        : master_(std::move(master)), slave_(std::move(slave)), slave_name_(std::move(name)) {}
    Fd master_;
    Fd slave_;
    std::string slave_name_;
};

// Sets the size of the terminal whose master is `master` (sizes clamped as
// above); the program in its foreground hears of it.
base::Status resize(int master, uint32_t cols, uint32_t rows);

// The size of the terminal behind `fd`.
base::Result<std::pair<uint16_t, uint16_t>> size_of(int fd);

}  // namespace brisel_mux::os::pty
