// One step of UTF-8 decoding with the error lengths the parser needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vetch::utf8 {

inline constexpr char32_t REPLACEMENT = 0xfffd;

struct Step {
    enum Kind : uint8_t { Char, Invalid, Incomplete };
    Kind kind;
    char32_t c;       // for Char
    std::size_t len;  // Char: encoded length; Invalid: length of the bad
                      // sequence (its longest valid prefix, at least 1)
};

// Decodes the character at `p` (n >= 1 bytes available). Incomplete means
// the bytes are a valid start cut by the end of the buffer.
inline Step decode(const uint8_t* p, std::size_t n) {
    const uint8_t b0 = p[0];
    if (b0 < 0x80) return {Step::Char, b0, 1};
    std::size_t need;
    uint8_t lo = 0x80;
    uint8_t hi = 0xbf;
    char32_t c;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        need = 2;
        c = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 3;
        c = b0 & 0x0f;
        if (b0 == 0xe0) lo = 0xa0;  // overlong
        if (b0 == 0xed) hi = 0x9f;  // surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 4;
        c = b0 & 0x07;
        if (b0 == 0xf0) lo = 0x90;  // overlong
        if (b0 == 0xf4) hi = 0x8f;  // above U+10FFFF
    } else {
        return {Step::Invalid, 0, 1};
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= n) return {Step::Incomplete, 0, i};
        const uint8_t b = p[i];
        if (b < lo || b > hi) return {Step::Invalid, 0, i};
        lo = 0x80;
        hi = 0xbf;
        c = (c << 6) | (b & 0x3f);
    }
    return {Step::Char, c, need};
}

}  // namespace vetch::utf8
