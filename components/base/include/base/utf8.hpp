// UTF-8 decoding and encoding, strict: no overlong forms, no surrogates,
// nothing past U+10FFFF.
//
// Every reader of possibly broken text (the terminal parser, OSC payloads,
// wire records) decodes with the one `decode` step below, so an ill-formed
// sequence is cut the same way everywhere: at its maximal ill-formed
// subpart, the longest prefix that could still have begun a character (at
// least one byte), and that subpart is what one U+FFFD replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/io.hpp"

namespace base::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

struct Step {
    enum class Kind : uint8_t { Char, Invalid, Incomplete };
    Kind kind;
    char32_t ch;  // Char only
    // Char: the encoded length. Invalid: the maximal ill-formed subpart.
    // Incomplete: every byte given, a valid start cut by their end.
    size_t len;
};

// One character at the front of `bytes`, which must not be empty. Inline:
// the terminal parser calls it for every non-ASCII character.
inline Step decode(std::span<const uint8_t> bytes) {
    const uint8_t b0 = bytes[0];
    if (b0 < 0x80) return {Step::Kind::Char, b0, 1};
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
    char32_t c = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return {Step::Kind::Invalid, 0, 1};
    }
    for (size_t i = 1; i < need; ++i) {
        if (i >= bytes.size()) return {Step::Kind::Incomplete, 0, i};
        const uint8_t b = bytes[i];
        if (b < lo || b > hi) return {Step::Kind::Invalid, 0, i};
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    return {Step::Kind::Char, c, need};
}

bool is_valid(std::span<const uint8_t> bytes);
inline bool is_valid(std::string_view text) {
    return is_valid(as_bytes(text));
}

// The bytes with each ill-formed subpart, and an incomplete character at
// the end, replaced by U+FFFD.
std::string lossy(std::span<const uint8_t> bytes);
inline std::string lossy(std::string_view text) {
    return lossy(as_bytes(text));
}

// Appends the encoding of `c` in one to four bytes by its size; nothing
// is checked, so only a Unicode scalar value gives well-formed text.
void append(std::string& out, char32_t c);

}  // namespace base::utf8
