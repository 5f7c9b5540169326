// The few system calls a pane makes beyond the OS layer's objects.
#pragma once

#include <optional>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "brisel_mux/os/fd.hpp"
#include "brisel_mux/os/process.hpp"

namespace brisel_mux::keeper::pane::sys {

// A second descriptor for the same open terminal, close-on-exec.
base::Result<os::Fd> duplicate(int fd);

// True when `fd` turns readable within `timeout` (none: wait for ever). A
// pidfd turns readable when its process ends, before anyone collects it.
bool wait_readable(int fd, std::optional<base::Millis> timeout);

// What closing its terminal does to a program: it is hung up.
void hang_up(os::process::Process& process);

}  // namespace brisel_mux::keeper::pane::sys
