#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "os/exec_fd.hpp"

namespace brisel_mux::os::exec_fd {

base::Result<Program> Program::open(const std::filesystem::path& path) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    auto fd = Fd::check(raw, "cannot open " + path.string());
    if (!fd) return base::fail(fd.error());
    base::Sha256 hash;
    std::vector<uint8_t> block(HASH_BLOCK);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd->get(), block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return base::fail(base::Error::from_errno("cannot read " + path.string(), errno));
        if (n == 0) break;
        hash.update(std::span<const uint8_t>(block.data(), static_cast<size_t>(n)));
        at += n;
    }
    const auto digest = hash.finish();
    return Program(path, std::move(*fd), base::to_hex(digest));
}

std::filesystem::path path_of_inherited(int number) {
    return "/proc/self/fd/" + std::to_string(number);
}

}  // namespace brisel_mux::os::exec_fd
