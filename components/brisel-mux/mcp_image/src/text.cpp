#include "text.hpp"

#include "base/utf8.hpp"

namespace brisel_mux::mcp_image::text {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    // The first and last characters that are not white space.
    size_t start = std::string_view::npos, end = 0, at = 0;
    const auto bytes = base::as_bytes(s);
    while (at < bytes.size()) {
        const auto step = base::utf8::decode(bytes.subspan(at));
        const size_t len = step.len == 0 ? 1 : step.len;
        if (step.kind != base::utf8::Step::Kind::Char || !is_space(step.ch)) {
            if (start == std::string_view::npos) start = at;
            end = at + len;
        }
        at += len;
    }
    if (start == std::string_view::npos) return {};
    return s.substr(start, end - start);
}

std::optional<std::string> env_value(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || value->empty() || !base::utf8::is_valid(*value)) return std::nullopt;
    return value;
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace brisel_mux::mcp_image::text
