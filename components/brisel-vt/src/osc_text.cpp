#include "osc_text.hpp"

namespace brisel_vt::osc::text {

Decoded decode_one(std::span<const uint8_t> b) {
    const uint8_t b0 = b[0];
    if (b0 < 0x80) return {Decoded::Kind::Char, b0, 1};
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {Decoded::Kind::Invalid, 0, 1};
    }
    for (size_t i = 1; i <= need; ++i) {
        if (i >= b.size()) return {Decoded::Kind::Incomplete, 0, i};
        const uint8_t c = b[i];
        const uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (c < l || c > h) return {Decoded::Kind::Invalid, 0, i};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {Decoded::Kind::Char, cp, need + 1};
}

bool is_valid_utf8(std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_one(bytes.subspan(i));
        if (d.kind != Decoded::Kind::Char) return false;
        i += d.len;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(bytes[i++]);
            continue;
        }
        const Decoded d = decode_one(bytes.subspan(i));
        if (d.kind == Decoded::Kind::Char) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), d.len);
        } else {
            append_utf8(out, 0xFFFD);
        }
        i += d.len;
    }
    return out;
}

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
    auto b = bytes_of(s);
    size_t i = 0;
    while (i < b.size()) {
        const Decoded d = decode_one(b.subspan(i));
        const char32_t c = d.kind == Decoded::Kind::Char ? d.ch : 0xFFFD;
        if (!f(c, i, d.len)) return;
        i += d.len;
    }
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

bool is_hex(uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

uint8_t hex_value(uint8_t b) {
    if (b <= '9') return b - '0';
    if (b >= 'a') return b - 'a' + 10;
    return b - 'A' + 10;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) << 4 | hex_value(s[i + 2]));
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
        if ((next == 'x' || next == 'X') && i + 3 < s.size() && is_hex(s[i + 2]) &&
            is_hex(s[i + 3])) {
            out += static_cast<char>(hex_value(s[i + 2]) << 4 | hex_value(s[i + 3]));
            i += 3;
        } else if (next == '\\') {
            out += '\\';
            i += 1;
        } else {
            out += '\\';
        }
    }
    return lossy(out);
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
