#include "brisel_mux/serve/refusal.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace brisel_mux::serve {

std::string_view code_word(RefusalCode code) {
    switch (code) {
        case RefusalCode::NotFound:
            return "not_found";
        case RefusalCode::BadParams:
            return "bad_params";
        case RefusalCode::Failed:
            return "failed";
    }
    return "failed";
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const auto step = base::utf8::decode(bytes.subspan(at));
        if (step.kind != base::utf8::Step::Kind::Char) {
            out += "\\u{fffd}";
            at += step.len;
            continue;
        }
        const char32_t c = step.ch;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
                    out += fmt::format("\\u{{{:x}}}", uint32_t(c));
                } else {
                    out.append(text.substr(at, step.len));
                }
        }
        at += step.len;
    }
    out += '"';
    return out;
}

Refusal Refusal::not_found(std::string_view kind, std::string_view id) {
    return {fmt::format("no {} {} here", kind, quoted(id)), RefusalCode::NotFound};
}

}  // namespace brisel_mux::serve
