#include "text.hpp"

#include <fmt/format.h>

#include "utf8.hpp"

namespace vetch::text {

namespace {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

const uint8_t* bytes_of(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The escaped form of one character inside a quoted literal.
std::string escaped(char32_t c, char quote) {
    switch (c) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\0':
            return "\\0";
        case '\\':
            return "\\\\";
        default:
            break;
    }
    if (c == static_cast<char32_t>(quote)) return std::string("\\") + quote;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    std::string out;
    append_utf8(out, c);
    return out;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const utf8::Step s = utf8::decode(bytes_of(bytes) + i, bytes.size() - i);
        if (s.kind != utf8::Step::Char) return false;
        i += s.len;
    }
    return true;
}

std::string_view trim(std::string_view bytes) {
    std::size_t start = bytes.size();
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const utf8::Step s = utf8::decode(bytes_of(bytes) + i, bytes.size() - i);
        const std::size_t len = s.kind == utf8::Step::Char ? s.len : 1;
        if (s.kind != utf8::Step::Char || !is_space(s.c)) {
            if (start == bytes.size()) start = i;
            end = i + len;
        }
        i += len;
    }
    if (start >= end) return {};
    return bytes.substr(start, end - start);
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const utf8::Step s = utf8::decode(bytes_of(bytes) + i, bytes.size() - i);
        if (s.kind == utf8::Step::Char) {
            out.append(bytes.substr(i, s.len));
            i += s.len;
        } else {
            append_utf8(out, utf8::REPLACEMENT);
            i += s.len;
        }
    }
    return out;
}

std::string quote_char(char32_t c) {
    return "'" + escaped(c, '\'') + "'";
}

std::string quote_str(std::string_view utf8_text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < utf8_text.size()) {
        const utf8::Step s = utf8::decode(bytes_of(utf8_text) + i, utf8_text.size() - i);
        out += escaped(s.kind == utf8::Step::Char ? s.c : utf8::REPLACEMENT, '"');
        i += s.len;
    }
    return out + "\"";
}

}  // namespace vetch::text
