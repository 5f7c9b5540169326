// The session's record of one pane.
//
// A `PaneRec` says where the pane sits (its tab), what was started in it,
// which agent runs in it and who says so, in which state that agent is and
// who says so, what its program reported, its folders, title, letters
// counters, tokens and the terminal facts that clients see. The session
// keeps one per pane; the state document stores most of it and the pane
// object for clients is built from it.
//
// Two questions are answered with fixed orders of precedence:
// - Which agent runs in the pane (`AgentLayers::resolved`)? An agent named at
//   spawn or typed into the shell, then one named by an agent hook, then one
//   read from the command line, then the foreground process; only when none
//   speaks and the shell is not known to sit at its prompt, an agent
//   restored from a previous brain, then one recognised in the title.
// - In which state is it (`PaneRec::state_by`)? A hook that reports the
//   agent's whole lifecycle, then the program's own status, then screen
//   detection, then any other hook; with no source at all, a guess.
//
// `seen` and `settled` are the record's one state machine (`settle`): an
// agent that finishes (working or blocked → idle, or a "done" or "error"
// program status) clears `seen`, and its status word reads "done" instead
// of "idle" until the agent leaves idle again.
//
// Time is given to each operation: monotonic instants for what orders or
// ages things, never read from a clock here. Detection and resume rules come
// in through `AgentRules`.
//
// A record is plain data: it is only touched with the session lock held,
// and copying it (an undo point) copies everything, the telemetry relay
// included.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "brisel_mux/serve/session/agent_rules.hpp"
#include "brisel_mux/serve/session/pane_relay.hpp"
#include "brisel_mux/serve/session/tokens.hpp"

namespace brisel_mux::serve::session {

enum class AgentState : uint8_t { Idle = 0, Working = 1, Blocked = 2, Unknown = 3 };
// "idle", "working", "blocked", "unknown".
std::string_view state_word(AgentState state);

// What was started in the pane.
enum class PaneKind : uint8_t { Shell = 0, Agent = 1, Argv = 2 };
// "shell", "agent", "argv".
std::string_view kind_word(PaneKind kind);
std::optional<PaneKind> kind_from_word(std::string_view word);

// The state a program in the pane reported about itself.
enum class ProgramState : uint8_t {
    Idle = 0,
    Working = 1,
    Done = 2,
    Blocked = 3,
    Error = 4,
    Clear = 5,
};
// "idle", "working", "done", "blocked", "error", "clear".
std::string_view program_state_word(ProgramState state);
// Done, error and clear count as idle.
AgentState agent_state_of(ProgramState state);

enum class ProgramKind : uint8_t { Permission = 0, Question = 1, Auth = 2, None = 3 };
// "permission", "question", "auth"; none for `None`.
std::optional<std::string_view> program_kind_word(ProgramKind kind);

struct ProgramStatus {
    std::string text;  // the event handling's own; never shown to clients
    std::optional<std::string> app;
    std::optional<std::string> title;
    std::optional<std::string> msg;
    std::optional<uint8_t> progress;  // percent
    ProgramKind kind = ProgramKind::None;
    ProgramState state = ProgramState::Idle;

    friend bool operator==(const ProgramStatus&, const ProgramStatus&) = default;
};

// Who decided an agent state, with the word that decided it.
namespace by {
struct Hook {
    std::string word;  // the hook's state word
    friend bool operator==(const Hook&, const Hook&) = default;
};
struct Program {
    std::string word;  // the program status word
    friend bool operator==(const Program&, const Program&) = default;
};
struct Screen {
    std::optional<std::string> word;
    friend bool operator==(const Screen&, const Screen&) = default;
};
struct Fallback {
    friend bool operator==(const Fallback&, const Fallback&) = default;
};
}  // namespace by
using StateBy = std::variant<by::Hook, by::Program, by::Screen, by::Fallback>;

// "hook:working", "program:done", "screen:…" or "screen:fallback" without a
// word, "fallback".
std::string state_by_text(const StateBy& by);

struct Decided {
    AgentState state = AgentState::Unknown;
    StateBy by = by::Fallback{};
    friend bool operator==(const Decided&, const Decided&) = default;
};

// The record of a name being seen. Everything is reset when the name
// changes; the marks belong to the code that reads sightings.
struct Sighting {
    std::optional<std::string> name;
    base::MonoTime since{};  // when this name was first seen
    std::optional<base::MonoTime> confirmed;
    uint8_t mark_a = 0;
    uint8_t mark_b = 0;

    // Follows `name`: an absent name empties the sighting and answers none;
    // the same name (byte for byte) leaves it as it is; another name starts
    // it over at `now` (since and confirmed, marks cleared). Answers the
    // sighting otherwise.
    Sighting* update(const std::optional<std::string>& new_name, base::MonoTime now);

    friend bool operator==(const Sighting&, const Sighting&) = default;
};

// Which layer named the pane's agent.
enum class AgentSource : uint8_t { Spawn, Hook, Argv, Process, Restored, Title };
// "spawn", "hook", "argv", "process", "restored", "title".
std::string_view source_word(AgentSource source);

struct Resolved {
    std::string agent;
    AgentSource source = AgentSource::Spawn;
    friend bool operator==(const Resolved&, const Resolved&) = default;
};

// The sources that may name the pane's agent.
struct AgentLayers {
    std::optional<std::string> spawn;     // named at spawn, or typed into the shell
    std::optional<std::string> hook;      // named by an agent hook report
    std::string hook_source;              // who reported it, e.g. "zudev:pi"; "" without
    std::optional<std::string> argv;      // recognised in the command line
    std::optional<std::string> process;   // recognised as the foreground process
    std::optional<std::string> restored;  // restored from a previous brain
    // The shell was last seen at its own prompt with nothing running; agent
    // reports clear it.
    bool at_prompt = false;
    // The spawn layer was typed into the shell; kept by the event handling.
    bool spawn_typed = false;
    bool shared_codex = false;

    // The first layer present wins, in the order of the fields; at the prompt
    // the restored and title layers are not asked. The title layer is the
    // agent `rules` recognise in `title`.
    std::optional<Resolved> resolved(const std::optional<std::string>& title,
                                     const AgentRules& rules) const;

    friend bool operator==(const AgentLayers&, const AgentLayers&) = default;
};

// What screen detection last decided.
struct ScreenState {
    std::optional<std::string> word;
    AgentState state = AgentState::Unknown;
    friend bool operator==(const ScreenState&, const ScreenState&) = default;
};

// The shell's prompt marks as the terminal reported them.
struct PromptMarks {
    std::optional<int64_t> last_exit;
    std::optional<std::string> last_command;
    bool at_prompt = false;
    std::optional<bool> last_failed;
    friend bool operator==(const PromptMarks&, const PromptMarks&) = default;
};

enum class ProgressState : uint8_t { Normal = 0, Error = 1, Indeterminate = 2, Paused = 3 };
// "normal", "error", "indeterminate", "paused".
std::string_view progress_word(ProgressState state);

// The terminal's progress report.
struct Progress {
    ProgressState state = ProgressState::Normal;
    std::optional<uint8_t> percent;
    friend bool operator==(const Progress&, const Progress&) = default;
};

struct PaneRec {
    // A new record: `seen` set, nothing settled, dormant exactly when
    // `keeper` is 0 (no process in the keeper), everything else absent,
    // empty, 0 or cleared. The maker fills in what it knows.
    PaneRec(std::string id, std::string tab, uint64_t keeper, PaneKind kind);

    std::string id;       // "p" and the pane's number
    std::string tab;      // the tab whose layout holds the pane
    uint64_t keeper = 0;  // the keeper's number for the pane; 0 = none
    PaneKind kind = PaneKind::Shell;
    std::vector<std::string> argv;          // the command line; empty for a plain shell
    bool keep_argv = false;                 // `argv` is kept for a restore
    std::vector<std::string> resume_flags;  // used only while `argv` is empty
    std::optional<std::string> label;       // given by a person

    // Folders. Folder reads change these (folder::apply).
    std::optional<std::string> cwd;  // the shell's folder
    // The terminal reported its folder itself: folder reads leave `cwd`.
    bool cwd_reported = false;
    std::optional<std::string> foreground_cwd;  // the foreground process's
    std::optional<std::string> agent_cwd;       // the agent's, when it is in front

    std::optional<std::string> title;  // the terminal's
    AgentLayers layers;
    std::optional<std::string> agent;  // what the layers resolve to
    std::optional<AgentSource> agent_source;
    Sighting spawn_seen;  // follows the spawn layer
    Sighting hook_seen;   // follows the hook layer
    // The word of the last hook report: "working", "blocked", "idle",
    // "unknown" or another word.
    std::optional<std::string> hook_state;
    // The reporting hook covers the agent's whole lifecycle.
    bool hook_full = false;
    std::optional<base::MonoTime> hook_at;
    std::optional<ScreenState> screen_state;
    std::optional<ProgramStatus> program_status;
    std::optional<base::MonoTime> program_status_at;
    // The agent session the pane is bound to: an object with "kind",
    // "source", "agent" and "value".
    std::optional<base::json::Json> agent_session;
    uint64_t binding_epoch = 0;  // raised (saturating) when `agent_session` changes
    std::map<std::string, uint64_t> report_seqs;  // last sequence per reporter
    TokenMap tokens;

    // Letters.
    uint64_t own = 0;
    uint64_t far = 0;
    uint64_t queued = 0;
    uint64_t bounced = 0;
    std::optional<uint64_t> letters_since;
    std::optional<std::string> held;  // why letters to the pane are held

    uint64_t content_offset = 0;  // the pane's output position
    uint64_t last_output_at = 0;  // wall-clock ms
    std::map<std::string, std::string> user_vars;
    std::optional<PromptMarks> marks;
    std::optional<Progress> progress;
    RelaySlot telemetry;

    // Cleared when the agent finishes, set again when it leaves idle.
    bool seen = true;
    bool dormant = false;  // no live process in the keeper
    bool wake = false;     // to be woken at restore
    bool resume_waiting = false;
    // The state at the last `settle`; none before the first.
    std::optional<AgentState> settled;

    // Re-resolves the agent from the layers and the title. Answers whether
    // `agent` changed. When it did, or when no layer speaks, the telemetry
    // relay's readings stop being fresh; when it changed, the screen state
    // and the letters' `held` are cleared too. When no layer speaks,
    // `hook_state` and `hook_full` are cleared.
    bool refresh_agent(const AgentRules& rules, base::MonoTime now);
    // A person typed (or a verb spawned) `name` in the pane: it becomes the
    // spawn layer, with a new sighting confirmed at `now` when `confirmed`,
    // and the pane an agent pane. Answers what `refresh_agent` answers.
    bool typed_agent(std::optional<std::string> name, bool confirmed, const AgentRules& rules,
                     base::MonoTime now);
    // `update_spawn_seen`, and confirms a resulting sighting that is not yet.
    Sighting* agent_typed(base::MonoTime now);
    // Brings `spawn_seen` up to the spawn layer; answers it, or none.
    Sighting* update_spawn_seen(base::MonoTime now);
    // Brings `hook_seen` up to the hook layer; answers it, or none.
    Sighting* update_hook_seen(base::MonoTime now);

    // The agent's state and who decided it.
    Decided state_by(const AgentRules& rules) const;
    AgentState state(const AgentRules& rules) const { return state_by(rules).state; }
    // The state's word, with "done" for an idle pane not yet `seen`.
    std::string_view status_word(const AgentRules& rules) const;
    // Called for every pane before each publication: moves `seen` along
    // with the state (see the file comment) and records it in `settled`.
    AgentState settle(const AgentRules& rules);

    // Records a program status at `now`. A first "done" or "error" clears
    // `seen`; one following a "done" or "error" does not.
    void set_program_status(ProgramStatus status, base::MonoTime now);
    // The pane's processes were read at `at`: a working or blocked program
    // status set before then goes, since the program that made it may be
    // gone. A status set at `at` or later stays.
    void program_gone(base::MonoTime at);

    // The prompt marks' word when the terminal gave marks, else the layers'.
    bool at_prompt() const;
    // The command line that resumes the pane's agent: `argv` when there is
    // one; else the agent session's "agent" ("" without one) followed by
    // `resume_flags` when there are flags; else nothing.
    std::vector<std::string> resume_launch() const;
    // The flags to store for resuming: those `rules` keep of the command
    // line when its program is the bound agent session's agent, none for
    // any other command line, else the stored `resume_flags`.
    std::vector<std::string> resume_flags_now(const AgentRules& rules) const;

    // Whether the telemetry relay speaks for this pane as it is now: the
    // pane is live, the relay is bound to its keeper number and binding
    // epoch, and to its hook layer and agent session (kind "id").
    bool telemetry_bound() const;
};

}  // namespace brisel_mux::serve::session
