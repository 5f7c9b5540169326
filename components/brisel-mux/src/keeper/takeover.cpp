#include "brisel_mux/keeper/takeover.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

namespace brisel_mux::keeper::takeover {

namespace fs = std::filesystem;

base::Result<os::pipe::PipeServer> bind_over(const fs::path& path, const os::InstanceLock& lock) {
    const fs::path temporary =
        path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
    auto bound = os::pipe::PipeServer::bind(temporary, lock);
    if (!bound) return base::fail(bound.error());
    auto listener = os::Fd::check(::fcntl(bound->fd(), F_DUPFD_CLOEXEC, 3), "fcntl(F_DUPFD)");
    if (!listener) {
        ::unlink(temporary.c_str());
        return base::fail(listener.error());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto error = os::last_error(
            fmt::format("cannot rename {} over {}", temporary.string(), path.string()));
        ::unlink(temporary.c_str());
        return base::fail(error);
    }
    return os::pipe::PipeServer::adopt(std::move(*listener), path);
}

}  // namespace brisel_mux::keeper::takeover
