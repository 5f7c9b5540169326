// What a login would run: the account's shell from the user database, and
// whether a path names a program this process may start.
#pragma once

#include <optional>
#include <string>

namespace brisel_mux::os::login {

// The shell of the real user's entry in the user database; nothing when the
// user has no entry or the entry names no shell.
std::optional<std::string> passwd_shell();

// Whether `path`, with symbolic links followed, is a regular file that the
// effective user may execute. A folder never is, whatever its mode.
bool is_executable_file(const std::string& path);

}  // namespace brisel_mux::os::login
