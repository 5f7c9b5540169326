// The brain's agents table: what each pane's agent was last seen doing.
//
// For now it keeps only the activity state the brain notes per pane and
// the scan-request flag; agent reports, the scan and its desk join it with
// agent support.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace brisel_mux::serve::agents {

// The activity state noted for a pane, and when.
struct Noted {
    uint8_t state = 0;
    base::MonoTime at;
};

class Agents {
public:
    // Records the pane's activity state at `now`.
    void note_state(uint64_t pane, uint8_t state, base::MonoTime now);
    // The pane is gone: its records go with it.
    void forget(uint64_t pane);
    std::optional<Noted> noted(uint64_t pane) const;
    // {"panes": n, "scan_requested": bool}
    base::json::Json info() const;

    // Raised when the panes' agents should be looked for again; whoever
    // starts the scan clears it.
    std::atomic<bool> scan_requested{false};

private:
    mutable std::mutex mu_;
    std::map<uint64_t, Noted> noted_;  // guarded by mu_
};

}  // namespace brisel_mux::serve::agents
