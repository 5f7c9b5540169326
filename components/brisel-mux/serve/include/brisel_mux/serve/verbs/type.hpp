// Typing into a pane on the brain's own account: named keys
// ("pane.send_keys"), and texts followed by Enter ("pane.run",
// "agent.prompt", a typed resume), with the agent records that
// "agent.prompt" and "agent.get" answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"

namespace brisel_vt::term {
class VtTerm;
}

namespace brisel_mux::serve::verbs {

// How long the typing may wait for the pane to go quiet when the client
// names no deadline.
inline constexpr uint64_t TYPE_DEADLINE_MS = 10'000;
// From the paste to the Enter, when no agent input field has to settle.
inline constexpr std::chrono::milliseconds ENTER_AFTER{30};

// With an agent's input field: from the paste to the first look at it, the
// look's pace, and how long Enter may wait for the field to settle.
inline constexpr std::chrono::milliseconds FIELD_FIRST_LOOK{50};
inline constexpr std::chrono::milliseconds FIELD_LOOK_EVERY{50};
inline constexpr std::chrono::milliseconds FIELD_SETTLE_MAX{30'000};

// Called once with the typing's outcome: {} after the Enter, or a failure.
using Typed = std::function<void(control::Outcome)>;

// An agent's input field that the typing recognised before the paste.
struct PromptProfile {
    std::string agent;
    std::chrono::milliseconds settle{300};  // how long the field must stay as it is
};
// What the settle check saw last; none of it at first.
struct SettleState {
    std::optional<std::string> field;
    base::MonoTime since{};
};
// How the typing knows agents' input fields. Without a recogniser (or when
// it recognises nothing) Enter follows the paste after `ENTER_AFTER`; with a
// profile, Enter waits until `settled` says the field shows what was typed,
// at most `FIELD_SETTLE_MAX` after the paste.
struct Prompting {
    std::function<std::optional<PromptProfile>(const brisel_vt::term::VtTerm&)> recognise;
    // `chars` is the typed text's length in characters; `state` is kept
    // from one check to the next.
    std::function<bool(const brisel_vt::term::VtTerm*, const PromptProfile&, size_t chars,
                       SettleState& state, base::MonoTime now)>
        settled;
};

// Types `text` into the running pane `pane` (session id `pane_id`) once
// its output has been quiet for a moment or `deadline_ms` has passed,
// pasted the way its program asks for pastes, then presses Enter. Answers
// "failed" "the pane's program has exited" when the program ends before
// the paste or the Enter (nothing more is typed then), and "not_found"
// when the pane's actor ends first.
void type_text(const std::shared_ptr<brain::Brain>& brain, const std::shared_ptr<pane::Pane>& pane,
               std::string pane_id, std::string text, uint64_t deadline_ms, Typed done);
// The same, recognising agents' input fields with `prompting`.
void type_text(const std::shared_ptr<brain::Brain>& brain, const std::shared_ptr<pane::Pane>& pane,
               std::string pane_id, std::string text, uint64_t deadline_ms, Typed done,
               Prompting prompting);

// The pane's session record followed by the agent keys a client reads
// ("name", "terminal_title_stripped", "focused", ...); none for a pane the
// session does not hold.
std::optional<base::json::Json> agent_record(brain::Brain& brain, const std::string& pane_id);

// The handlers. Each answers its request exactly once: at once when it
// refuses, else from the pane's actor.
void pane_send_keys(const std::shared_ptr<brain::Brain>& brain,
                    const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                    const base::json::Json& params);
void pane_run(const std::shared_ptr<brain::Brain>& brain,
              const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
              const base::json::Json& params);
void agent_prompt(const std::shared_ptr<brain::Brain>& brain,
                  const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                  const base::json::Json& params);
// "agent.get": {"type": "agent_info", "agent": record}.
control::Outcome agent_get(brain::Brain& brain, const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
