// Quoting one argument of a Windows command line so that the common C
// runtime's splitting gives it back unchanged: Windows starts a process from
// a single line, not from an argument list. Plain text work, kept on every
// system so the terminal engine and the pane keeper share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base::win_cmdline {

// When an argument is written inside double quotes. The two forms split back
// the same; they differ only in the bytes, which each caller keeps.
enum class Enclose : uint8_t {
    // Empty, or holding a space or a tab; a double quote elsewhere is
    // escaped without quotes around the argument. The pseudoconsole child's
    // line.
    OnBlank,
    // Empty, or holding a space, tab, line feed, vertical tab or double
    // quote. A pane program's line.
    OnBlankOrQuote,
};

// Appends `arg`: a run of n backslashes before a double quote becomes 2n+1
// and the quote; other backslashes stay as they are, except a run at the
// end of an enclosed argument, which doubles so the closing quote stays a
// quote. An empty argument becomes two double quotes.
void append_arg(std::string& out, std::string_view arg, Enclose when);

inline std::string quote_arg(std::string_view arg, Enclose when) {
    std::string out;
    append_arg(out, arg, when);
    return out;
}

}  // namespace base::win_cmdline
