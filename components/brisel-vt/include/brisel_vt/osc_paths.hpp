// Working-directory readers for the forms programs report them in: file
// URIs (OSC 7), ConEmu and PowerShell provider paths (OSC 9;9) and plain
// paths (OSC 1337 CurrentDir, OSC 633 P Cwd).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisel_vt::osc {

// "file://HOST/PATH": the percent-decoded path; "/C:/x" becomes "C:/x". The
// host is not checked.
std::optional<std::string> file_uri_path(std::string_view uri);

// A ConEmu "9;9" path: quotes, the FileSystem provider prefix and the
// long-path prefixes removed; other providers and URL schemes are no path.
std::optional<std::string> conemu_cwd(std::string_view text);

// Trimmed; none when empty or holding a control character.
std::optional<std::string> clean_path(std::string_view text);

}  // namespace brisel_vt::osc
