// The few system calls a pane makes beyond the OS layer's objects.
#pragma once

#include <optional>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "os/fd.hpp"

namespace brisel_mux::keeper::pane::sys {

// A second descriptor for the same open terminal, close-on-exec.
base::Result<os::Fd> duplicate(int fd);

// True when `fd` turns readable within `timeout` (none: wait for ever). A
// pidfd turns readable when its process ends, before anyone collects it.
bool wait_readable(int fd, std::optional<base::Millis> timeout);

// Sets the size of the terminal whose master is `fd`; the program in its
// foreground hears of it.
base::Status resize(int fd, uint32_t cols, uint32_t rows);

}  // namespace brisel_mux::keeper::pane::sys
