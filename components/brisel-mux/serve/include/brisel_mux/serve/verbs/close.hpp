// Closing and signalling panes, and taking out panes that never started.
//
// A closed pane leaves the session at once, so every client sees it gone;
// the keeper is then asked to end its processes after a grace period, and
// the pane's exit, when it comes, finds what it left in the brain's closing
// table instead of the session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/pane/waiter.hpp"
#include "brisel_mux/serve/verbs/spawn_params.hpp"
#include "mux_proto/kp.hpp"

namespace brisel_mux::serve::verbs {

inline constexpr uint32_t DEFAULT_GRACE_MS = 500;

// "pane", else "pane_id": the first that is a JSON string.
std::optional<std::string> pane_param(const Json& params);
// A non-negative integer that fits 32 bits; anything else 500.
uint32_t grace_param(const Json& params);

// The signal's text upper-cased with every leading "SIG" stripped: INT,
// TERM, KILL or HUP; else the refusal naming what was left.
base::Result<mux_proto::kp::Sig, control::Failure> parse_signal(std::string_view text);
// "leader", "group" or "tree", exactly.
base::Result<mux_proto::kp::Target, control::Failure> parse_target(std::string_view text);

// "pane.close": {"closed": [id]}.
control::Outcome pane_close(brain::Brain& brain, const Json& params);
// Takes the panes out of the session in one change noted as `verb`'s, then
// asks the keeper to close each that has a process. Unknown ids are
// skipped. {"closed": [ids taken out]}.
Json close_panes(brain::Brain& brain, const std::vector<std::string>& ids, uint32_t grace_ms,
                 std::string_view verb);
// "pane.signal": {"gone": bool}.
control::Outcome pane_signal(brain::Brain& brain, const Json& params);
// Logs and takes out the panes whose program did not start; the keeper is
// told nothing.
void forget_unstarted(brain::Brain& brain, const pane::Failures& failed);

// When some pane of a batch did not start: takes them out of the session,
// then answers the request "not_started" with the first failure; true then.
bool answer_unstarted(brain::Brain& brain, control::ReplySink& conn, uint64_t request,
                      const pane::Failures& failed);

}  // namespace brisel_mux::serve::verbs
