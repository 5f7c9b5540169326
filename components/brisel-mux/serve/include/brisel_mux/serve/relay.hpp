// The letters relay as the brain holds it: a relay with no records yet.
//
// Its report is empty, its tick does nothing and no pane waits for a
// letter; the letters between panes fill it in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/json.hpp"

namespace brisel_mux::serve::letters {

class Relay {
public:
    // From now on the relay keeps its records in `path`.
    void keep_in(std::filesystem::path path);
    std::optional<std::filesystem::path> kept_in() const;
    // The relay's report: {} while it holds nothing.
    base::json::Json info() const;
    // The relay's timed work at wall-clock `now_ms`: none yet.
    void tick(uint64_t now_ms);
    // Panes with letters waiting to be typed: none yet.
    std::vector<uint64_t> panes_waiting() const;

private:
    mutable std::mutex mu_;
    std::optional<std::filesystem::path> file_;  // guarded by mu_
};

}  // namespace brisel_mux::serve::letters
