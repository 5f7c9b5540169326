// The folders of a pane's record, the part of it that folder reads change.
#pragma once

#include <optional>
#include <string>

namespace brisel_mux::serve::session {

struct PaneFolders {
    // The pane's working folder as the session shows it.
    std::optional<std::string> cwd;
    // The pane's terminal has reported its folder itself; folder reads then
    // leave `cwd` alone.
    bool cwd_reported = false;
    // The folder of the pane's foreground process.
    std::optional<std::string> foreground_cwd;
    // The folder of the agent process, when the foreground process is one.
    std::optional<std::string> agent_cwd;

    friend bool operator==(const PaneFolders&, const PaneFolders&) = default;
};

}  // namespace brisel_mux::serve::session
