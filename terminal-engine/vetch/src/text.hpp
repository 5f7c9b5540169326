// Small text helpers for OSC fields, which are bytes that may or may not be
// UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vetch::text {

// `bytes` (valid UTF-8) without Unicode white space at either end.
std::string_view trim(std::string_view bytes);

// A byte as a quoted character: 'a', '\n', '\u{1b}', 'é' for 0xe9.
std::string quote_char(char32_t c);

// A string as a quoted literal with control characters escaped.
std::string quote_str(std::string_view utf8);

}  // namespace vetch::text
