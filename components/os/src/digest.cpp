#include "os/digest.hpp"

#include <algorithm>

#include "base/sha256.hpp"

namespace brisel_mux::os {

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
