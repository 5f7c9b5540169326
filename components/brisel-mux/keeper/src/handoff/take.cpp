#include "brisel_mux/keeper/handoff/take.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace brisel_mux::keeper::handoff::take {

namespace fs = std::filesystem;

base::Result<os::pipe::PipeServer> bind_over(const fs::path& path, const os::InstanceLock& lock) {
    return os::pipe::PipeServer::bind_over(path, lock);
}

}  // namespace brisel_mux::keeper::handoff::take
