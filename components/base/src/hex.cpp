#include "base/hex.hpp"

namespace base {

void append_hex(std::string& out, std::span<const uint8_t> bytes, HexCase letters) {
    for (uint8_t b : bytes) out.append(hex_pair(b, letters).data(), 2);
}

std::string to_hex(std::span<const uint8_t> bytes, HexCase letters) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex(out, bytes, letters);
    return out;
}

std::optional<Bytes> unhex_exact(std::string_view digits) {
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const auto hi = hex_digit(digits[i]);
        const auto lo = hex_digit(digits[i + 1]);
        if (!hi || !lo) return std::nullopt;
        out.push_back(static_cast<uint8_t>(*hi << 4 | *lo));
    }
    return out;
}

std::optional<Bytes> unhex(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return std::nullopt;
    return unhex_exact(text.substr(first, text.find_last_not_of(BLANKS) - first + 1));
}

}  // namespace base
