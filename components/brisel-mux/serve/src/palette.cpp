#include "brisel_mux/serve/palette.hpp"

#include <fmt/format.h>

namespace brisel_mux::serve::palette {

namespace {

std::optional<uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

tl::unexpected<std::string> not_a_colour(std::string_view what) {
    return tl::unexpected<std::string>(fmt::format("{} is not a #rrggbb colour", what));
}

}  // namespace

std::optional<vetch::ansi::Rgb> parse_colour(const base::json::Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    uint8_t bytes[3];
    for (size_t i = 0; i < 3; ++i) {
        const auto hi = hex_digit(text[1 + 2 * i]);
        const auto lo = hex_digit(text[2 + 2 * i]);
        if (!hi || !lo) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(*hi << 4 | *lo);
    }
    return vetch::ansi::Rgb{bytes[0], bytes[1], bytes[2]};
}

base::Result<Palette, std::string> palette_from_json(const base::json::Json& params,
                                                     const Palette& base) {
    Palette out = base;
    if (!params.is_object()) return out;
    const std::pair<const char*, size_t> named[] = {
        {"fg", FOREGROUND}, {"bg", BACKGROUND}, {"cursor", CURSOR}};
    for (const auto& [name, entry] : named) {
        const auto it = params.find(name);
        if (it == params.end()) continue;
        const auto colour = parse_colour(*it);
        if (!colour) return not_a_colour(name);
        out.colors[entry] = *colour;
    }
    if (const auto it = params.find("palette"); it != params.end()) {
        if (!it->is_array()) return tl::unexpected<std::string>("palette is a list of colours");
        if (it->size() > MAX_INDEXED)
            return tl::unexpected<std::string>("palette has at most 256 colours");
        size_t i = 0;
        for (const auto& element : *it) {
            const auto colour = parse_colour(element);
            if (!colour) return not_a_colour("a palette entry");
            out.colors[i++] = *colour;
        }
    }
    return out;
}

}  // namespace brisel_mux::serve::palette
