#include "base/win_cmdline.hpp"

namespace base::win_cmdline {

void append_arg(std::string& out, std::string_view arg, Enclose when) {
    const std::string_view enclosing = when == Enclose::OnBlank ? " \t" : " \t\n\v\"";
    const bool enclose = arg.empty() || arg.find_first_of(enclosing) != std::string_view::npos;
    if (enclose) out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '"') {
            // The run before it doubles and one more escapes the quote.
            out.append(backslashes + 1, '\\');
            backslashes = 0;
        } else if (c == '\\') {
            ++backslashes;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    if (enclose) {
        out.append(backslashes, '\\');
        out += '"';
    }
}

}  // namespace base::win_cmdline
