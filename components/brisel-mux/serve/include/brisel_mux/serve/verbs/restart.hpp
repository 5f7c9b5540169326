// Starting a pane's program again, and the bookkeeping after a start.
//
// A restarted pane keeps its id, its place and its record; it gets a new
// keeper number in one committed change, the old program is closed through
// the keeper after a grace period, and every client watching the old
// program is told its stream ended: it subscribes again for the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/pane/waiter.hpp"
#include "brisel_mux/serve/verbs/dispatch.hpp"

namespace brisel_mux::serve::verbs {

// The text the old program's watchers are ended with.
inline constexpr std::string_view RESTARTED_TEXT = "the pane's program was restarted";

// A start that worked answers the folder asked for when the pane had to
// start elsewhere.
using RestartOutcome = base::Result<std::optional<std::string>, control::Failure>;
using RestartDone = std::function<void(RestartOutcome)>;

struct RestartJob {
    std::string pane;
    std::optional<std::vector<std::string>> argv;  // none: the pane's own
    uint32_t grace_ms = 500;
    RestartDone done;  // called once, unless a held request stops the job
    // The request, when a client asked: only such a job waits while the
    // brain is frozen.
    std::optional<VerbJob> job;
};

// "pane.restart": checks the parameters here, restarts on the pool.
void pane_restart(std::shared_ptr<brain::Brain> brain, VerbJob job);
void restart_pane_job(const std::shared_ptr<brain::Brain>& brain, RestartJob job);

// After the new program started or failed: a failed start leaves the pane
// asleep (keeper number 0, no foreground folder) and is "not_started".
void restart_completion(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                        const std::optional<std::string>& asked, const RestartDone& done,
                        const pane::Failures& failed);

// The answer of "pane.restart": {"pane"} and "instead_of" when given.
void finish_restart(const RestartOutcome& outcome, const std::string& pane,
                    const std::shared_ptr<brain::Brain>& brain,
                    const std::shared_ptr<control::ReplySink>& conn, uint64_t request);

// After an agent's command line was typed into the pane: its typed-agent
// record follows the agent it was told to run and is marked typed now.
void stamp_typed_agent(brain::Brain& brain, const std::string& pane);

}  // namespace brisel_mux::serve::verbs
