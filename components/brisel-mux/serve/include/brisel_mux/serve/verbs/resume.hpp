// Resuming the agent conversation a pane last ran, in the same pane.
//
// When the agent was the pane's own program the pane is restarted with the
// agent's resume command; when the pane runs a shell, the resume command is
// typed into it, after a line that moves the shell into the folder where
// the conversation stands. "space.resume" resumes, or dismisses, every pane
// of a Space whose conversation waits since the brain was restored.
//
// Every resume answers its reply exactly once: a refusal at once, or the
// outcome of the job chain it started.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/verbs/dispatch.hpp"
#include "brisel_mux/serve/verbs/restart.hpp"

namespace brisel_mux::serve::verbs {

// What the agent code knows about resuming its agents. The base answers
// nothing: no agent has a resume command, and codex's daemon is never
// decided, so nothing is ever probed.
class ResumeRules {
public:
    virtual ~ResumeRules() = default;
    // The command that resumes `session` (a pane's agent session) given the
    // line the agent was launched with; none when there is no such command.
    virtual std::optional<std::vector<std::string>> resume_argv(
        const base::json::Json& session, const std::vector<std::string>& launch) const;
    // Whether `argv` is one the no-daemon flag may be put into.
    virtual bool takes_no_daemon(const std::vector<std::string>& argv) const;
    // `argv` with the no-daemon flag.
    virtual std::vector<std::string> no_daemon(std::vector<std::string> argv) const;
    // Whether codex runs without its daemon, as far as known; none:
    // undecided.
    virtual std::optional<bool> codex_no_daemon() const;
    // The same, probing the program when it is still undecided; `since` is
    // when the resume asked.
    virtual std::optional<bool> ask_codex_scan(base::MonoTime since) const;
};

// The rules resumes use from now on; none puts the base back.
void set_resume_rules(std::shared_ptr<const ResumeRules> rules);
std::shared_ptr<const ResumeRules> resume_rules();

using ResumeReply = std::function<void(control::Outcome)>;

// Types `line` into the running pane `pane` (session id `pane_id`) and
// enters it, within `deadline_ms`; calls `done` once with {} or the
// typing's failure. The brain's typing machine has this shape.
using LineTyper = std::function<void(const std::shared_ptr<brain::Brain>& brain,
                                     const std::shared_ptr<pane::Pane>& pane, std::string pane_id,
                                     std::string line, uint64_t deadline_ms, ResumeReply done)>;
// The typing machine a typed resume hands its line to; none puts the
// brain's own back (`type_text`).
void set_line_typer(LineTyper typer);

inline constexpr uint32_t RESUME_GRACE_MS = 500;
inline constexpr uint64_t RESUME_DEADLINE_MS = 10000;

// Decides how pane `pane` is resumed, refuses when it cannot be, and starts
// the work. `reply` is called exactly once.
void resume_agent(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                  uint32_t grace_ms, uint64_t deadline_ms, ResumeReply reply,
                  std::optional<VerbJob> job);

// "pane.resume": {"pane" or "pane_id", "grace_ms", "deadline_ms"}.
void pane_resume(std::shared_ptr<brain::Brain> brain, VerbJob job);
// "space.resume": {"space" or "workspace_id", "dismiss", "grace_ms",
// "deadline_ms"}.
void space_resume(std::shared_ptr<brain::Brain> brain, VerbJob job);

// The end of a resume by restart: clears the pane's waiting mark and
// answers {"type": "pane_resumed", "argv", "by": "restart"} with
// "instead_of" when the pane started in another folder.
void finish_resume(const RestartOutcome& outcome, const std::string& pane,
                   const std::vector<std::string>& argv, brain::Brain& brain,
                   const ResumeReply& reply);

// After a resume line was typed: records the typed agent and clears the
// waiting mark; when the line moved the shell to `moved_to` and the pane's
// folder is still `folder_before`, the pane (and a Space that follows it)
// moves there. A failed typing changes nothing. Answers `outcome`.
void resume_bookkeeping(brain::Brain& brain, const std::string& pane, const std::string& agent,
                        const std::optional<std::string>& moved_to,
                        const std::optional<std::string>& folder_before, control::Outcome outcome,
                        const ResumeReply& reply);

}  // namespace brisel_mux::serve::verbs
