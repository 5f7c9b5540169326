#include "os/digest.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"

namespace brisel_mux::os {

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
    return base::to_hex(hash.finish());
}

std::string digest_of_file(std::string_view path) {
    auto file = open_for_reading(std::filesystem::path(path));
    if (!file) return {};
    return digest_of(**file);
}

const std::string& own_sha() {
    // A function-local static is initialised once; other first callers block
    // until it is done, which is the wait the digest's users rely on.
    static const std::string digest = [] {
        auto file = process::open_own_executable();
        if (!file) return std::string();
        return digest_of(**file);
    }();
    return digest;
}

std::string manifest_set_digest(std::vector<std::pair<std::string, std::string>> manifests) {
    // std::string compares bytes as unsigned char, without any locale.
    std::sort(manifests.begin(), manifests.end());
    base::Sha256 h;
    const uint8_t zero = 0;
    for (const auto& [name, text] : manifests) {
        h.update(base::as_bytes(name));
        h.update({&zero, 1});
        std::string bare;
        bare.reserve(text.size());
        std::copy_if(text.begin(), text.end(), std::back_inserter(bare),
                     [](char c) { return c != '\r'; });
        h.update(base::as_bytes(bare));
        h.update({&zero, 1});
    }
    auto digest = h.finish();
    return base::to_hex(digest);
}

}  // namespace brisel_mux::os
