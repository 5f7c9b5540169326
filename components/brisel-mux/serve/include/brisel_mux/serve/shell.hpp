// The program a new pane runs when its request names none.
//
// Here it is the user's own shell: $SHELL when it names a program that can
// run, else the shell of the user's account, else /bin/sh. Each candidate
// must be an absolute path to a regular file this process may execute, so
// a stale or relative $SHELL never becomes a pane that dies at once.
//
// The Windows form looks for PowerShell 7 ("pwsh.exe") on the search path
// and falls back to the Windows PowerShell that every system has. It is a
// pure function over the PATH text and a file reader so that it can be
// tested anywhere; this build never calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel_mux::serve::shell {

inline constexpr std::string_view FALLBACK_SHELL = "/bin/sh";

// The shell for a new pane, from this process's environment and account.
std::string default_shell();

// The choice itself. `passwd_shell` is asked only when $SHELL does not
// qualify; `executable` tells whether a path names a program that can run.
std::string choose_shell(std::optional<std::string_view> env_shell,
                         const std::function<std::optional<std::string>()>& passwd_shell,
                         const std::function<bool(const std::string&)>& executable);

// ------------------------------------------------------------- Windows
inline constexpr std::string_view WINDOWS_FALLBACK_SHELL = "powershell.exe";

// One file opened for the search.
class ProbeFile {
public:
    virtual ~ProbeFile() = default;
    // Fills `out` with the bytes from `offset`; false when the file ends
    // first or a read or seek fails. A read the system interrupts is the
    // file's to repeat.
    virtual bool read_exact(uint64_t offset, std::span<uint8_t> out) = 0;
};

// How the search opens files; nothing when a file does not open for
// reading.
class ProbeFiles {
public:
    virtual ~ProbeFiles() = default;
    virtual std::unique_ptr<ProbeFile> open(const std::string& path) const = 0;
};

// Entries of a Windows search path: split at ";" outside double quotes, the
// quotes dropped.
std::vector<std::string> split_windows_path(std::string_view path_var);

// Whether a Windows path is absolute: a drive letter, ":" and a separator,
// or two leading separators (a share or a device path).
bool windows_absolute(std::string_view path);

// The first "pwsh.exe" on `path_var` that is a Windows program (its header
// begins "MZ" and the offset at byte 60 leads to "PE\0\0"), as its full
// path; "powershell.exe" when `path_var` is missing or empty, when no entry
// holds one, or when the path found is not valid UTF-8.
std::string windows_default_shell(std::optional<std::string_view> path_var,
                                  const ProbeFiles& files);

}  // namespace brisel_mux::serve::shell
