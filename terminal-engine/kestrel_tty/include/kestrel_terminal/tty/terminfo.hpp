// Announcing the terminal type to children.
//
// `setup_env` sets TERM and COLORTERM in our own environment, so every child
// started afterwards inherits them. TERM names the engine's own type,
// "kestrel", only when a terminfo entry of that name is installed; otherwise
// the widely known "xterm-256color".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel_terminal::tty {

inline constexpr std::string_view TERM_NAME = "kestrel";
inline constexpr std::string_view FALLBACK_TERM = "xterm-256color";

// What the lookup reads from the environment.
struct TerminfoEnv {
    std::optional<std::string> terminfo;       // TERMINFO, any content
    std::optional<std::string> terminfo_dirs;  // TERMINFO_DIRS
    std::optional<std::string> prefix;         // PREFIX
    std::optional<std::filesystem::path> home;

    // Ours: the variables, and the home folder from HOME or the user
    // database.
    static TerminfoEnv current();
};

// The folders searched, in order: TERMINFO (or else ~/.terminfo), each
// piece of TERMINFO_DIRS split at every colon (empty pieces too), PREFIX's
// etc/, lib/ and share/terminfo, then the system folders. TERMINFO_DIRS and
// PREFIX are skipped when they are not valid UTF-8.
std::vector<std::filesystem::path> terminfo_folders(const TerminfoEnv& env);

// Whether an entry for `name` is filed in one of the folders, under the
// name's first character or under that character's code in lower-case
// hexadecimal. Whatever exists counts; any file-system error counts as
// absent. An empty name has no entry.
bool has_terminfo_entry(std::string_view name, const TerminfoEnv& env);
bool has_terminfo_entry(std::string_view name);

// The TERM a child should see under `env`.
std::string term_for(const TerminfoEnv& env);

// Sets TERM, then COLORTERM to "truecolor", in our own environment. Call it
// before any other thread starts; a failure stops the program.
void setup_env();

}  // namespace kestrel_terminal::tty
