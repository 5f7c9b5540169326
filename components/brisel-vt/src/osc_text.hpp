// Text helpers shared by the OSC payload readers: white-space trimming,
// control-character checks and the small escapes that shells and URIs use
// (UTF-8 itself is base/utf8.hpp). Internal to the osc module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisel_vt::osc::text {

// Unicode White_Space at both ends removed. Input must be valid UTF-8.
std::string_view trim(std::string_view s);

// C0 controls, DEL and C1 controls: below U+0020 or U+007F to U+009F.
inline bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}
bool has_control(std::string_view valid_utf8);
std::string strip_controls(std::string_view valid_utf8);

// Appends whole characters of `text` while `out` stays within `cap` bytes;
// stops at the first character that does not fit.
void push_capped(std::string& out, std::string_view text, size_t cap);

// The white space that Base64 values may be wrapped with.
inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// `%XX` (either case) becomes the byte it spells; a `%` without two hex
// digits stays as it is.
std::string percent_decode(std::string_view s);

// The VS Code shell-integration escape: `\xHH` and `\\`; the result is read
// lossily as UTF-8.
std::string unescape_633(std::string_view s);

inline bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Digits only, optional leading "+", at most `max`; no sign "-".
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max);

}  // namespace brisel_vt::osc::text
