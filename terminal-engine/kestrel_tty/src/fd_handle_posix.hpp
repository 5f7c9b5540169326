// System handles over descriptors: a pseudo-terminal's controlling side, or
// a pipe. Each waits in poll() on its descriptor and on the terminal's
// closed event, so closing the terminal ends a read or write in progress
// with EPIPE even while the child lives on. The descriptor is made
// non-blocking for that (which its copies share).
#pragma once

#include <memory>

#include "kestrel_terminal/tty/blocking.hpp"
#include "os/event.hpp"
#include "os/fd.hpp"

namespace kestrel_terminal::tty::detail {

// On a pseudo-terminal, EIO (every process has closed the terminal) reads
// as the end of the stream.
std::unique_ptr<blocking::SystemReader> fd_reader(
    brisel_mux::os::Fd fd, std::shared_ptr<const brisel_mux::os::Event> closed);
std::unique_ptr<blocking::SystemWriter> fd_writer(
    brisel_mux::os::Fd fd, std::shared_ptr<const brisel_mux::os::Event> closed);

}  // namespace kestrel_terminal::tty::detail
