// Small text helpers shared by the image tool's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brisel_mux/mcp_image.hpp"

namespace brisel_mux::mcp_image::text {

// Unicode white space, as the Pattern_White_Space and Zs sets together.
bool is_space(char32_t c);
// `s` without Unicode white space at either end; `s` must be valid UTF-8.
std::string_view trim(std::string_view s);
// The variable when it is set, not empty and valid UTF-8.
std::optional<std::string> env_value(const EnvLookup& env, std::string_view name);
// Compact JSON; text that is not UTF-8 never reaches here, but a bad byte
// would be replaced rather than throw.
std::string dump(const Json& value);

}  // namespace brisel_mux::mcp_image::text
