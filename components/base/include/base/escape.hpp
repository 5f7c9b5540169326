// Text from outside shown back to a person: what a refusal quotes of its
// input must not drive the terminal that shows it.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` with every byte that a terminal could act on written out: "\t",
// "\n" and "\r" for those three, "\xHH" (two lower-case digits) for the
// other C0 controls, DEL and every byte that is not part of valid UTF-8,
// "\u{HH}" for the C1 controls U+0080 to U+009F, and "\\" for a backslash,
// so that the written-out form cannot be mistaken for input. Everything
// else is kept as it is.
std::string escape_controls(std::string_view text);

}  // namespace base
