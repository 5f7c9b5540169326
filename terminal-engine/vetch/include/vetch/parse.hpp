// Turning the raw parameters of a sequence into values for the handler:
// palette numbers, colour names in X11 form, SGR colours and shell prompt
// marks. All pure: a value or nothing.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vetch/ansi.hpp"

namespace vetch::ansi {

// One or more ASCII digits with a value of at most 255.
std::optional<uint8_t> parse_number(std::string_view bytes);

// An X11 colour value as OSC 4 and 10..12 carry it:
// "rgb:R/G/B" with 1 to 4 hexadecimal digits per component, scaled to a
// byte, or "#" and three equal groups of hexadecimal digits (the last takes
// the remainder), each giving its top eight bits.
std::optional<Rgb> xparse_color(std::string_view bytes);

// An SGR colour from numbers read one at a time: 5 and an index below 256,
// or 2 and three components below 256. Reads no more numbers than it needs.
// `next` answers the next number, or nothing when there is none.
template <class Next>
requires std::invocable<Next&> std::optional<Color> parse_sgr_color(Next&& next) {
    const std::optional<uint16_t> kind = next();
    if (kind == 5) {
        const std::optional<uint16_t> index = next();
        if (!index || *index > 255) return std::nullopt;
        return Color::indexed(static_cast<uint8_t>(*index));
    }
    if (kind == 2) {
        uint8_t rgb[3];
        for (uint8_t& c : rgb) {
            const std::optional<uint16_t> v = next();
            if (!v || *v > 255) return std::nullopt;
            c = static_cast<uint8_t>(*v);
        }
        return Color(Rgb{rgb[0], rgb[1], rgb[2]});
    }
    return std::nullopt;
}

// The same from a list of numbers.
std::optional<Color> parse_sgr_color(std::span<const uint16_t> values);

// The mark of an OSC 133 or OSC 633 string from its fields, the first being
// the number: A, B, C for both; N, I and P for 133 only; D with the
// command's outcome from an "err=" field or the exit status in the third
// field. Anything else gives nothing.
std::optional<SemanticPromptKind> semantic_prompt(std::span<const std::string_view> params);

}  // namespace vetch::ansi
