// The files a digest is taken of, read through one descriptor each.
#include "own_exe.hpp"

#include <filesystem>

#include "os/fs.hpp"
#include "os/process.hpp"

namespace brisel_mux::keeper {

base::Result<std::unique_ptr<base::ByteSource>> open_for_digest(std::string_view path) {
    return os::open_for_reading(std::filesystem::path(path));
}

base::Result<std::unique_ptr<base::ByteSource>> open_own_executable() {
    return os::process::open_own_executable();
}

}  // namespace brisel_mux::keeper
