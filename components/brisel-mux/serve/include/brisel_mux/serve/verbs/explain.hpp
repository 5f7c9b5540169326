// "agent.explain": why the brain thinks a pane's agent is idle, working or
// blocked. Detection runs again on the pane's actor, between two feeds of
// its terminal, and the answer lists every rule of the agent's manifest
// with whether it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"
#include "brisel_mux/serve/detect_set.hpp"
#include "brisel_mux/serve/session/pane_rec.hpp"

namespace brisel_vt::term {
class VtTerm;
}

namespace brisel_mux::serve::verbs {

// What the front copies for the actor: the step holds no session lock.
struct ExplainAsk {
    std::string pane_id;
    std::string agent;
    std::optional<std::string> label;  // the agent's normalised label
    std::optional<std::string> title;
    std::optional<session::ScreenState> published;
    std::shared_ptr<const detect::Set> rules;
};

// {"explain": {...}} for `ask` over what `term` shows.
base::json::Json explain(const ExplainAsk& ask, const brisel_vt::term::VtTerm& term);

void agent_explain(const std::shared_ptr<brain::Brain>& brain,
                   const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                   const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
