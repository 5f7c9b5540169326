// The running executable's path, from the kernel's link to it.
#include <system_error>

#include "brisel_mux/keeper/brain_link/supervise.hpp"

namespace brisel_mux::keeper {

base::Result<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::fail(base::Error::from_errno("/proc/self/exe", ec.value()));
    return path;
}

}  // namespace brisel_mux::keeper
