#pragma once

#include <string_view>

namespace brisel_mux {

inline constexpr std::string_view VERSION = "0.3.5";
inline constexpr std::string_view VERSION_LINE = "brisel-mux 0.3.5";

}  // namespace brisel_mux
