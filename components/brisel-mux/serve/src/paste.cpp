#include "brisel_mux/serve/paste.hpp"

#include <algorithm>
#include <array>

namespace brisel_mux::serve::paste {

namespace {
constexpr std::array<uint8_t, 6> OPEN = {0x1b, '[', '2', '0', '0', '~'};
constexpr std::array<uint8_t, 6> CLOSE = {0x1b, '[', '2', '0', '1', '~'};
}  // namespace

base::Bytes paste_bytes(std::span<const uint8_t> text, bool bracketed) {
    if (!bracketed) return base::Bytes(text.begin(), text.end());
    base::Bytes out;
    out.reserve(text.size() + OPEN.size() + CLOSE.size());
    out.insert(out.end(), OPEN.begin(), OPEN.end());
    for (uint8_t byte : text) {
        out.push_back(byte);
        if (out.size() < OPEN.size() * 2) continue;
        const auto tail = std::span(out).last(6);
        if (std::ranges::equal(tail, OPEN) || std::ranges::equal(tail, CLOSE)) {
            out.resize(out.size() - 6);
        }
    }
    out.insert(out.end(), CLOSE.begin(), CLOSE.end());
    return out;
}

}  // namespace brisel_mux::serve::paste
