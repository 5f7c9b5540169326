// The Windows pseudoconsole provider and its bundle check.
//
// On Windows the keeper may use a pinned ConPTY release from a folder of its
// own, loaded only after every file there has matched a pinned SHA-256 and
// while those files are held open. The check itself is plain file work and
// lives here for every system; the provider does not exist on this one,
// where panes run on pseudo-terminals (pty.hpp) and asking for it reports
// that it is unavailable.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "os/fd.hpp"

namespace brisel_mux::os::conpty {

inline constexpr std::string_view CONPTY_VERSION = "1.24.260710001";

struct PinnedFile {
    std::string_view name;    // relative, "/"-separated
    std::string_view sha256;  // 64 lower-case hexadecimal digits
    bool required;
};

struct HeldFile {
    std::string name;
    Fd fd;  // open for reading for as long as the provider lives
};

// A file directly in the bundle folder named *.txt, *.md or *.json (any
// case).
bool is_licence_note(std::string_view relative);

// Checks `dir` against `pinned`: nothing but the pinned files and licence
// notes, no links anywhere, every present or required pinned file a regular
// file with the pinned digest. Returns the pinned files held open, in list
// order, or the text that says what is wrong.
base::Result<std::vector<HeldFile>, std::string> verify_bundle(const std::filesystem::path& dir,
                                                               std::span<const PinnedFile> pinned);

// The text every request for the Windows provider gets here.
inline constexpr std::string_view UNAVAILABLE =
    "the ConPTY pseudoconsole is unavailable on this system: panes run on pseudo-terminals";

// There is no Windows provider on this system; both fail with UNAVAILABLE.
base::Result<void, std::string> bundled(const std::filesystem::path& dir);
base::Result<void, std::string> inbox();

}  // namespace brisel_mux::os::conpty
