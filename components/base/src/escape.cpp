#include "base/escape.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace base {

namespace {

void append_byte(std::string& out, uint8_t byte) {
    const auto digits = hex_pair(byte);
    out += "\\x";
    out.append(digits.data(), digits.size());
}

}  // namespace

std::string escape_controls(std::string_view text) {
    const auto bytes = as_bytes(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const utf8::Step step = utf8::decode(bytes.subspan(i));
        if (step.kind != utf8::Step::Kind::Char) {
            for (size_t k = 0; k < step.len; ++k) append_byte(out, bytes[i + k]);
        } else if (step.ch == '\\') {
            out += "\\\\";
        } else if (step.ch == '\t') {
            out += "\\t";
        } else if (step.ch == '\n') {
            out += "\\n";
        } else if (step.ch == '\r') {
            out += "\\r";
        } else if (step.ch < 0x20 || step.ch == 0x7f) {
            append_byte(out, static_cast<uint8_t>(step.ch));
        } else if (step.ch >= 0x80 && step.ch <= 0x9f) {
            const auto digits = hex_pair(static_cast<uint8_t>(step.ch));
            out += "\\u{";
            out.append(digits.data(), digits.size());
            out += "}";
        } else {
            out.append(text.substr(i, step.len));
        }
        i += step.len;
    }
    return out;
}

}  // namespace base
