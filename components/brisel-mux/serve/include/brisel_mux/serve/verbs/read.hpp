// Reading what a pane shows, and naming the pane of an agent.
//
// A read is taken on the pane's actor, between two feeds of its terminal,
// so the text never shows half of a feed; the actor answers the request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"

namespace brisel_vt::term {
class VtTerm;
}

namespace brisel_mux::serve::verbs {

// What a read asks for, with every default applied.
struct ReadAsk {
    std::string pane_id;
    std::string source = "visible";
    std::string format = "text";
    uint64_t lines = 80;
    uint64_t first = 0;
    uint64_t count = 80;
};

// The most rows one read gives.
inline constexpr uint64_t READ_ROWS_MAX = 10'000;

// The read that `params` asks of pane `pane_id`.
ReadAsk read_ask(const base::json::Json& params, std::string pane_id);

// The answer to `ask` from `term`: {"read": {...}}, or "bad_params" for an
// unknown source, or "failed" inside a synchronized update. A terminal
// must be there.
control::Outcome read_text(const ReadAsk& ask, const brisel_vt::term::VtTerm& term);

// The pane that an agent verb's target names: "target", else "pane", else
// "pane_id", matched as a pane id first, then as an agent name or a label.
// "bad_params", "not_found" or "ambiguous_target".
base::Result<std::string, control::Failure> resolve_target(brain::Brain& brain,
                                                           const base::json::Json& params);

// "pane.read" and "agent.read": answered on the pane's actor, or at once
// when refused.
void pane_read(const std::shared_ptr<brain::Brain>& brain,
               const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
               const base::json::Json& params);
void agent_read(const std::shared_ptr<brain::Brain>& brain,
                const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                const base::json::Json& params);

// Hands `step` to the actor of the running pane named by `params`: it is
// called there with the pane's terminal and answers the request itself.
// Answered here instead when the pane is not running, with "failed" "the
// pane has no terminal" when the actor holds none, and with "not_found" when
// the actor ends before running it.
using TermStep = std::function<void(const brisel_vt::term::VtTerm&, control::ReplySink&, uint64_t)>;
void on_actor(const std::shared_ptr<brain::Brain>& brain,
              const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
              const base::json::Json& params, TermStep step);

}  // namespace brisel_mux::serve::verbs
