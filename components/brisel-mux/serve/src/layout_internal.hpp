// Readers the tree's JSON form and the layout asks share.
#pragma once

#include <string_view>

#include "brisel_mux/serve/layout.hpp"

namespace brisel_mux::serve::layout {

// A JSON number of any kind as a 32-bit float (a double past the float
// range as an infinity); missing or not a number: 0.5. Not yet through
// `valid_ratio`.
float json_ratio(const Json* value);

// The value under `key`, or nothing when `object` is no object or lacks it.
const Json* find_key(const Json& object, std::string_view key);

}  // namespace brisel_mux::serve::layout
