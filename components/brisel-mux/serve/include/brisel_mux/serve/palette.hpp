// The terminal palette from a client's theme parameters.
//
// Parameters are a JSON object with any of "fg", "bg", "cursor" (each a
// colour) and "palette" (a list of at most 256 colours setting the indexed
// colours from 0). A colour is "#rrggbb", the digits in either case. Other
// members are ignored, and a value that is not an object changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::palette {

using brisel_vt::term::Palette;

inline constexpr size_t FOREGROUND = 256;
inline constexpr size_t BACKGROUND = 257;
inline constexpr size_t CURSOR = 258;
inline constexpr size_t MAX_INDEXED = 256;

// "#rrggbb" as its colour; nothing for any other value.
std::optional<vetch::ansi::Rgb> parse_colour(const base::json::Json& value);

// `base` with the parameters applied, or the first bad member's error:
// "{} is not a #rrggbb colour" (fg, bg, cursor or "a palette entry"),
// "palette is a list of colours" or "palette has at most 256 colours".
// `base` itself never changes.
base::Result<Palette, std::string> palette_from_json(const base::json::Json& params,
                                                     const Palette& base);

}  // namespace brisel_mux::serve::palette
