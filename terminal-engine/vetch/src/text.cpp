#include "text.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace vetch::text {

namespace utf8 = base::utf8;

namespace {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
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
    utf8::append(out, c);
    return out;
}

}  // namespace

std::string_view trim(std::string_view bytes) {
    std::size_t start = bytes.size();
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const utf8::Step s = utf8::decode(base::as_bytes(bytes.substr(i)));
        const std::size_t len = s.kind == utf8::Step::Kind::Char ? s.len : 1;
        if (s.kind != utf8::Step::Kind::Char || !is_space(s.ch)) {
            if (start == bytes.size()) start = i;
            end = i + len;
        }
        i += len;
    }
    if (start >= end) return {};
    return bytes.substr(start, end - start);
}

std::string quote_char(char32_t c) {
    return "'" + escaped(c, '\'') + "'";
}

std::string quote_str(std::string_view utf8_text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < utf8_text.size()) {
        const utf8::Step s = utf8::decode(base::as_bytes(utf8_text.substr(i)));
        out += escaped(s.kind == utf8::Step::Kind::Char ? s.ch : utf8::REPLACEMENT, '"');
        i += s.len;
    }
    return out + "\"";
}

}  // namespace vetch::text
