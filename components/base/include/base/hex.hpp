// Hexadecimal text: the form tokens, nonces and digests are written in, and
// the digit pairs terminal replies and colour values carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io.hpp"

namespace base {

enum class HexCase : uint8_t { Lower, Upper };

// The two digits of one byte, high digit first.
inline std::array<char, 2> hex_pair(uint8_t byte, HexCase letters = HexCase::Lower) {
    constexpr std::string_view LOWER = "0123456789abcdef";
    constexpr std::string_view UPPER = "0123456789ABCDEF";
    const std::string_view digits = letters == HexCase::Lower ? LOWER : UPPER;
    return {digits[byte >> 4], digits[byte & 15]};
}

// Two digits per byte, in order, no separator; no bytes give "".
void append_hex(std::string& out, std::span<const uint8_t> bytes, HexCase letters = HexCase::Lower);
std::string to_hex(std::span<const uint8_t> bytes, HexCase letters = HexCase::Lower);

// The value of one hexadecimal digit (either case).
inline std::optional<uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Two digits (either case) per byte, high digit first, and nothing else;
// none for an empty or odd-length text or any other character.
std::optional<Bytes> unhex_exact(std::string_view digits);

// As `unhex_exact` once the ASCII white space around the digits (space,
// tab, CR, LF, FF, VT) is trimmed: tokens and nonces read back from files
// and command lines may carry a line end.
std::optional<Bytes> unhex(std::string_view text);

}  // namespace base
