#include "brisel_mux/keeper/own_sha.hpp"

#include <vector>

#include "base/sha256.hpp"
#include "own_exe.hpp"

namespace brisel_mux::keeper {

std::string digest_of(base::ByteSource& source) {
    base::Sha256 hash;
    std::vector<uint8_t> buf(OWN_SHA_CHUNK);
    for (;;) {
        auto n = source.read(buf);
        if (!n) {
            if (n.error().kind() == base::ErrorKind::Interrupted) continue;
            return {};
        }
        if (*n == 0) break;
        hash.update(std::span<const uint8_t>(buf.data(), *n));
    }
    const auto digest = hash.finish();
    return base::to_hex(digest);
}

std::string digest_of_file(std::string_view path) {
    auto file = open_for_digest(path);
    if (!file) return {};
    return digest_of(**file);
}

const std::string& own_sha() {
    // A function-local static is initialised once; other first callers block
    // until it is done, which is the wait the digest's users rely on.
    static const std::string digest = [] {
        auto file = open_own_executable();
        if (!file) return std::string();
        return digest_of(**file);
    }();
    return digest;
}

}  // namespace brisel_mux::keeper
