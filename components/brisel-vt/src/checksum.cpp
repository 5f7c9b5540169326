#include "brisel_vt/checksum.hpp"

#include <algorithm>
#include <string_view>

namespace brisel_vt::checksum {

namespace {

// The letters "extra" read as one number, first letter most significant.
constexpr uint64_t EXTRA_TAG = 0x6578747261ull;

// The length, then the bytes in little-endian 8-byte words, the last one
// padded with zero high bytes.
uint64_t fold_text(uint64_t s, std::string_view text) {
    s = mix(s, text.size());
    for (size_t at = 0; at < text.size(); at += 8) {
        uint64_t word = 0;
        size_t n = std::min<size_t>(8, text.size() - at);
        for (size_t i = 0; i < n; ++i) word |= uint64_t(uint8_t(text[at + i])) << (8 * i);
        s = mix(s, word);
    }
    return s;
}

// Links opened without an id get one from the process that reads them: a
// decimal counter followed by "_kestrel". Two models fed the same bytes
// number them apart, so such an id folds like an empty one.
bool is_generated_id(std::string_view id) {
    constexpr std::string_view SUFFIX = "_kestrel";
    if (id.size() <= SUFFIX.size() || !id.ends_with(SUFFIX)) return false;
    for (char c : id.substr(0, id.size() - SUFFIX.size())) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

uint32_t packed_color(Color color) {
    switch (color.kind()) {
        case Color::Kind::Named:
            return 0x01000000u + uint32_t(color.named());
        case Color::Kind::Indexed:
            return 0x02000000u + color.index();
        case Color::Kind::Spec: {
            auto rgb = color.spec();
            return 0x03000000u + (uint32_t(rgb.r) << 16) + (uint32_t(rgb.g) << 8) + rgb.b;
        }
    }
    return 0;
}

void cell(uint64_t& state, const Cell& cell) {
    uint64_t s = state;
    s = mix(s, uint64_t(cell.c) + (uint64_t(cell.flags.bits()) << 32));
    s = mix(s, uint64_t(packed_color(cell.fg)) + (uint64_t(packed_color(cell.bg)) << 32));
    const auto* extra = cell.extra.get();
    if (extra && (!extra->zerowidth.empty() || extra->underline_color || extra->hyperlink)) {
        s = mix(s, EXTRA_TAG + (uint64_t(extra->zerowidth.size()) << 40));
        for (char32_t z : extra->zerowidth) s = mix(s, uint64_t(z));
        s = mix(s, extra->underline_color
                       ? (uint64_t(1) << 32) + packed_color(*extra->underline_color)
                       : 0);
        if (extra->hyperlink) {
            const std::string& id = extra->hyperlink->id();
            s = fold_text(s, is_generated_id(id) ? std::string_view() : std::string_view(id));
            s = fold_text(s, extra->hyperlink->uri());
        } else {
            s = mix(s, 0);
        }
    }
    state = s;
}

}  // namespace brisel_vt::checksum
