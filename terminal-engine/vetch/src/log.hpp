// The target of every diagnostic line of the parser and its dispatch.
#pragma once

#include <string_view>

namespace vetch::ansi {

inline constexpr std::string_view LOG_TARGET = "vetch::ansi";

}  // namespace vetch::ansi
