// The folder question on a POSIX file system.
#include <sys/stat.h>

#include <cerrno>

#include "brisel_mux/serve/checkout/probe.hpp"

namespace brisel_mux::serve::checkout {

Verdict stat_folder(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? Verdict::Folder : Verdict::NoFolder;
    }
    if (errno == ENOENT || errno == ENOTDIR) return Verdict::NoFolder;
    return Verdict::Unknown;
}

}  // namespace brisel_mux::serve::checkout
