// Taking over from a keeper that hands itself over: the parts that stand
// on their own.
#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "brisel_mux/os/lock.hpp"
#include "brisel_mux/os/pipe.hpp"

namespace brisel_mux::keeper::takeover {

// Listens on `path` in place of the keeper that serves there now: binds a
// socket of its own under a temporary name in the same folder and renames
// it over `path`, so a client never finds the name missing, and the peer a
// client sees on its connection is the process that serves it. The old
// keeper's listener stays open but gets no new clients. `lock` is the
// instance lock this process holds (as an open descriptor, handed over).
base::Result<os::pipe::PipeServer> bind_over(const std::filesystem::path& path,
                                             const os::InstanceLock& lock);

}  // namespace brisel_mux::keeper::takeover
