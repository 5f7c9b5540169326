#include "osc_text.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace brisel_vt::osc::text {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Calls f(char, offset, length) for every character of valid UTF-8 text;
// stops early when f answers false.
template <class F>
void for_each_char(std::string_view s, F&& f) {
    const auto b = base::as_bytes(s);
    size_t i = 0;
    while (i < b.size()) {
        const base::utf8::Step d = base::utf8::decode(b.subspan(i));
        const char32_t c = d.kind == base::utf8::Step::Kind::Char ? d.ch : base::utf8::REPLACEMENT;
        if (!f(c, i, d.len)) return;
        i += d.len;
    }
}

// The byte two hex digits (either case) spell, when both are digits.
std::optional<char> hex_byte(char hi, char lo) {
    const auto h = base::hex_digit(hi), l = base::hex_digit(lo);
    if (!h || !l) return std::nullopt;
    return static_cast<char>(*h << 4 | *l);
}

}  // namespace

std::string_view trim(std::string_view s) {
    size_t start = s.size(), end = 0;
    for_each_char(s, [&](char32_t c, size_t at, size_t len) {
        if (!is_white_space(c)) {
            if (start == s.size()) start = at;
            end = at + len;
        }
        return true;
    });
    if (start >= end) return s.substr(0, 0);
    return s.substr(start, end - start);
}

bool has_control(std::string_view s) {
    bool found = false;
    for_each_char(s, [&](char32_t c, size_t, size_t) {
        found = is_control(c);
        return !found;
    });
    return found;
}

std::string strip_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for_each_char(s, [&](char32_t c, size_t at, size_t len) {
        if (!is_control(c)) out.append(s.substr(at, len));
        return true;
    });
    return out;
}

void push_capped(std::string& out, std::string_view text, size_t cap) {
    for_each_char(text, [&](char32_t, size_t at, size_t len) {
        if (out.size() + len > cap) return false;
        out.append(text.substr(at, len));
        return true;
    });
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b =
            s[i] == '%' && i + 2 < s.size() ? hex_byte(s[i + 1], s[i + 2]) : std::nullopt;
        if (b) {
            out += *b;
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string unescape_633(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char next = s[i + 1];
        const auto b = (next == 'x' || next == 'X') && i + 3 < s.size()
                           ? hex_byte(s[i + 2], s[i + 3])
                           : std::nullopt;
        if (b) {
            out += *b;
            i += 3;
        } else if (next == '\\') {
            out += '\\';
            i += 1;
        } else {
            out += '\\';
        }
    }
    return base::utf8::lossy(out);
}

std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace brisel_vt::osc::text
