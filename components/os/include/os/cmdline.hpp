// Command lines and shells.
//
// Windows starts a process from one command line; `command_line` and
// `split_command_line` are the quoting rules the common C runtime undoes.
// `change_dir_line` builds a line typed into a shell that first changes
// into a folder, quoted for that shell, and refuses what cannot be said
// safely.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brisel_mux::os::cmdline {

enum class Shell { PowerShell, Cmd, Posix, Fish };

base::Result<std::string, std::string> command_line(const std::vector<std::string>& argv);
std::vector<std::string> split_command_line(std::string_view line);

// The shell kind of a program path or name, by its file name.
std::optional<Shell> shell_of(std::string_view program);

// A line for `program`'s shell that enters `folder` and then runs `line`;
// nothing when the folder cannot be quoted safely for that shell.
std::optional<std::string> change_dir_line(std::string_view program, std::string_view folder,
                                           std::string_view line);

// A POSIX shell word: the text in single quotes, each ' written as '\''.
std::string posix_quote(std::string_view text);

// The Windows program search: ";"-separated entries, quotes and trailing
// separators trimmed, ".exe" then ".com" for names without a dot; the
// first candidate `is_file` accepts.
std::optional<std::string> find_on_windows_path(
    std::string_view program, std::optional<std::string_view> path,
    const std::function<bool(const std::string&)>& is_file);

}  // namespace brisel_mux::os::cmdline
