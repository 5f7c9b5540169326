// What clients see of the session: one JSON object per Space, tab and pane.
//
// Clients take the whole picture once (`Session::snapshot`) and then follow
// numbered batches of operation records. After every change a verb calls
// `Session::commit`, which builds the picture anew, compares it whole with
// the one last published and turns the differences into records:
//   {"op": "workspace_added" | "tab_added" | "pane_added", id key, kind: object}
//   {"op": "…_changed", id key, kind: only the keys that are new or differ}
//   {"op": "…_removed", id key}
//   {"op": "workspaces_reordered", "order": [Space ids]}
//   {"op": "layout_changed", "tab_id": …, "workspace_id": … | null}
// Each batch is numbered with the next `Session::rev` and kept in a ring of
// at most `DELTA_RING_OPS` records, from which `Session::since` answers a
// client that fell behind; one that fell too far takes a new snapshot.
//
// Every object is built the same way each time (same keys, same order), so
// equal objects mean nothing a client should notice has changed. The
// layout is not part of the tab object: a change of it is noticed through
// its hash and clients fetch it on its own (`Session::layout_snapshot`).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "brisel_mux/serve/session/agent_rules.hpp"
#include "brisel_mux/serve/session/pane_rec.hpp"

namespace brisel_mux::serve::session {

struct Space;
struct TabRec;
using TabMap = std::map<std::string, TabRec, std::less<>>;

// Records held by the delta ring once a commit has finished.
inline constexpr uint64_t DELTA_RING_OPS = 4096;

// The picture last published. The maps are in id order.
struct SessionView {
    std::vector<std::string> order;  // Space ids in the session's order
    std::map<std::string, base::json::Json, std::less<>> spaces;
    std::map<std::string, base::json::Json, std::less<>> tabs;  // listed tabs only
    std::map<std::string, base::json::Json, std::less<>> panes;
    std::map<std::string, uint64_t, std::less<>> layout_hashes;  // tab id → layout hash

    friend bool operator==(const SessionView&, const SessionView&) = default;
};

// One published batch.
struct Delta {
    std::vector<base::json::Json> ops;
    uint64_t seq = 0;  // the `rev` it was published under
    base::MonoTime at{};
};

// A batch as clients get it.
struct Batch {
    uint64_t seq = 0;
    std::vector<base::json::Json> ops;
    friend bool operator==(const Batch&, const Batch&) = default;
};

// Ages the telemetry readings inside operation records (a "pane_added"
// record's inside its "pane" object) by the given milliseconds. The
// telemetry code provides it; without one, readings are given as stored.
using TelemetryAger = std::function<void(std::vector<base::json::Json>& ops, uint64_t ms)>;

// The pane's object for clients. `tabs` gives its Space; a tab that is not
// there gives "workspace_id" "". Its "telemetry" is the relay's stable record
// when the relay speaks for the pane, else null.
base::json::Json pane_object(const TabMap& tabs, const PaneRec& pane, const AgentRules& rules);

// The pane's telemetry brought up to `now`, under the same conditions; null
// when the relay does not speak for the pane or has nothing to give.
base::json::Json pane_telemetry(const PaneRec& pane, base::MonoTime now);

// The Space's worktree as clients see it: its own worktree, else the one
// being made, else what the checkout reader found when it has both a folder
// and facts, else null.
base::json::Json client_worktree(const Space& space);

}  // namespace brisel_mux::serve::session
