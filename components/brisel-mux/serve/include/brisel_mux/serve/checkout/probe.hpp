// Whether a path is a folder, answered within the gate's budget, and the
// folder a new pane starts in when the one asked for is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brisel_mux/serve/checkout/gate.hpp"

namespace brisel_mux::serve::checkout {

enum class Verdict : uint8_t {
    Folder = 0,    // a folder, links followed
    NoFolder = 1,  // nothing there, a part of the path is no folder, or not a folder
    Unknown = 2,   // any other error, no answer in time, or never asked
};

using FolderGate = PathGate<Verdict>;

// The question itself, asked of the file system without a bound: the
// path's metadata with links followed.
Verdict stat_folder(const std::filesystem::path& path);

// The process's one folder gate.
const std::shared_ptr<FolderGate>& folder_gate();

// `stat_folder` of `path` through `gate`; a miss is `Unknown`.
Verdict probe_folder(
    FolderGate& gate, const std::filesystem::path& path,
    const std::function<Verdict(const std::filesystem::path&)>& question = stat_folder);
// Through the process's gate.
Verdict probe_folder(const std::filesystem::path& path);

using Probe = std::function<Verdict(const std::filesystem::path&)>;

// For an absolute `path` that is surely no folder: its nearest ancestor
// that is a folder (never the root), else `fallback` when that is a
// folder. Nothing when the path stays as it is (a folder, undecided, or
// relative) or nothing qualifies.
std::optional<std::string> usable_folder(const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& fallback,
                                         const Probe& probe);
// Through the process's gate.
std::optional<std::string> usable_folder(const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& fallback);

// The user's home folder, the fallback of new panes: $HOME when set and not
// empty.
std::optional<std::filesystem::path> home_folder();

}  // namespace brisel_mux::serve::checkout
