// The parts of starting a child on a Windows pseudoconsole that are plain
// text work: choosing the pseudoconsole entry points, the command line and
// the environment block. They are kept for every system so a Windows build
// shares them; this build runs children on pseudo-terminals (pty.hpp), and
// asking it for a Windows pseudoconsole reports that it is unavailable.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "kestrel_terminal/tty/tty.hpp"

namespace kestrel_terminal::tty::windows {

inline constexpr std::string_view LOG_TARGET = "kestrel_terminal::tty::windows::conpty";
inline constexpr std::string_view DEFAULT_PROGRAM = "powershell";
inline constexpr std::string_view CONPTY_LIBRARY = "conpty.dll";

enum class ApiSource { ConptyLibrary, System };

// Whether a loaded library exports an entry point.
using SymbolLookup = std::function<bool(std::string_view symbol)>;
// Loads a library by its bare name; none when it does not load.
using LibraryLoader = std::function<std::optional<SymbolLookup>(std::string_view library)>;

// The library's create, resize and close entry points (looked up in that
// order) when it loads and has all three, else the system's; logs which.
ApiSource choose_api(const LibraryLoader& load);

// The program (never quoted), then each argument after one space, quoted
// by the C runtime's rules when `quote_args` is set: enclosed only when it
// is empty or holds a space or a tab (base/win_cmdline.hpp, `OnBlank`).
std::string command_line(const PtyOptions& options);

// NAME=VALUE NUL for each of `env`, then for each inherited pair whose name
// `env` does not hold, then one more NUL. Names match without regard to
// ASCII case; a later duplicate in `env` is left out with a warning. Empty
// when `env` is: the child then inherits ours unchanged.
std::u16string environment_block(const std::map<std::string, std::string>& env,
                                 const std::vector<std::pair<std::string, std::string>>& inherited);

inline constexpr std::string_view UNAVAILABLE =
    "the Windows pseudoconsole is unavailable on this system: children run on pseudo-terminals";

// Always fails with UNAVAILABLE here.
base::Status pseudoconsole_available();

}  // namespace kestrel_terminal::tty::windows
