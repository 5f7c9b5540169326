// The brain's model of what the user sees.
//
// A session is an ordered list of Spaces, each with an ordered list of tabs,
// each tab a layout tree whose leaves are panes, and one `PaneRec` per pane.
// The control verbs, the restore after a restart, the worktree workers and
// the letters relay change it only through the operations here. They change
// the model and nothing else: no events, no files, except that taking a new
// id may write ids.json through the id book.
//
// Every operation keeps three invariants:
// - every tab a Space lists has a `TabRec` naming that Space, and every
//   `TabRec` is listed by its Space;
// - every pane a layout names has a `PaneRec`, and every `PaneRec`'s tab
//   holds the pane in its layout;
// - no tab has an empty layout (removing its last pane removes it), and
//   removing a Space's last tab removes the Space. A Space without tabs
//   lives only between `add_space` and the `add_tab` the same verb makes
//   next.
//
// A refusal leaves the model as it was; the id book may have moved on,
// which is harmless since numbers are never reused. A verb that makes
// several changes takes an `undo_point` first and puts it back with `undo`
// when a later step fails.
//
// The session is plain data touched only under the brain's session lock.
// Nothing here reads a clock: wall-clock milliseconds are given.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/layout.hpp"
#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/session/id_book.hpp"
#include "brisel_mux/serve/session/pane_rec.hpp"
#include "brisel_mux/serve/session/tokens.hpp"
#include "brisel_mux/serve/session/view.hpp"

namespace brisel_mux::serve::session {

using layout::Dir;
using layout::Node;

// How a Space's label came about.
enum class Named : uint8_t {
    Hand = 0,  // a person gave it
    Rule = 1,  // the Space's position number, given by rule
    Unset = 2,
};

// Reads the stored naming word back: "rule" is `Rule`, any other word
// `Hand`; without a word, a label of ASCII digits only is `Rule` (older
// documents numbered Spaces so) and anything else, "" included, `Unset`.
Named named_stored(const std::optional<std::string>& word, std::string_view label);

// A worktree being made for a Space; written and read by the worktree
// workers only.
struct PendingWorktree {
    std::string name;
    std::optional<base::json::Json> value;
    uint64_t a = 0;
    uint32_t b = 0;
    friend bool operator==(const PendingWorktree&, const PendingWorktree&) = default;
};

struct Space {
    std::string id;  // "s" and a number
    std::string label;
    std::vector<std::string> tabs;  // in the order the user sees them
    std::optional<std::string> cwd;
    std::optional<PendingWorktree> pending;
    std::optional<base::json::Json> worktree;
    TokenMap tokens;
    Named named = Named::Unset;

    // What the background checkout reader last found; in memory only:
    // never stored and not part of an undo point.
    std::optional<std::string> checkout_folder;
    std::optional<base::json::Json> checkout_facts;
    std::optional<base::MonoTime> checkout_read_at;

    // `worktree`, else the pending worktree's value, else nothing.
    std::optional<base::json::Json> tree() const;

    friend bool operator==(const Space&, const Space&) = default;
};

struct TabRec {
    std::string id;     // "t" and a number
    std::string space;  // the Space that lists the tab
    std::string label;
    Node layout;
};

// Who emptied the session, and when (wall-clock ms).
struct Cleared {
    std::string by;
    uint64_t at_ms = 0;
    friend bool operator==(const Cleared&, const Cleared&) = default;
};

// A deep copy of what verbs change; `Session::undo` puts it back. The id
// book, the published view, the delta ring and the version are not in it,
// so ids handed out in between stay used.
struct UndoPoint {
    std::vector<Space> spaces;  // without their checkout fields
    std::map<std::string, TabRec, std::less<>> tabs;
    std::map<std::string, PaneRec, std::less<>> panes;
    std::optional<Cleared> cleared;
    std::optional<std::vector<std::string>> shell;
    std::optional<base::json::Json> theme;
    uint64_t config_rev = 0;
};

// The number in an id of `kind`: at least the letter and one more byte, one
// "+" after the letter skipped, then decimal digits that fit in 64 bits.
// t12, t+12 and t007 give 12, 12 and 7; t, t+, t-5, tx and s12 nothing.
std::optional<uint64_t> number_of(IdKind kind, std::string_view id);

// The format tag of a state document this brain writes and reads.
inline constexpr std::string_view STATE_FORMAT = "brisel-mux-state/1";

// Wall-clock milliseconds since the Unix epoch: 0 before the epoch.
uint64_t now_ms(const base::Clock& clock);

class Session {
public:
    // An empty session over `ids`.
    explicit Session(IdBook ids) : ids(std::move(ids)) {}

    // --- Changes (session.cpp, session_moves.cpp) ---

    // A new Space, labelled `label` (`Hand`) or its position number
    // (`Rule`), with no tabs yet.
    base::Result<std::string, Refusal> add_space(std::optional<std::string> label,
                                                 std::optional<std::string> folder);
    // A new tab at the end of `space` holding `pane` alone; the label is the
    // given one or the tab's position number. Refused, the record is
    // dropped.
    base::Result<std::string, Refusal> add_tab(std::string_view space,
                                               std::optional<std::string> label, PaneRec pane);
    // Splits `anchor`'s place: `pane` takes the right or lower part.
    base::Result<void, Refusal> add_split(std::string_view anchor, Dir dir, float ratio,
                                          PaneRec pane);
    // Moves `pane` next to `target` (or the first other pane) of `tab`,
    // split at 0.5; its old tab and Space may go away.
    base::Result<void, Refusal> join(std::string_view pane, std::string_view tab,
                                     std::optional<std::string_view> target, Dir dir);
    // Puts `pane` into a new tab of `space` (default: its tab's Space).
    // Every refusal, a failed ids.json write included, leaves the session
    // as it was.
    base::Result<std::string, Refusal> break_out(std::string_view pane,
                                                 std::optional<std::string_view> space,
                                                 std::optional<std::string> label);
    // Takes `pane`'s record out of the session; its tab and Space may go.
    std::optional<PaneRec> detach(std::string_view pane);
    // Removes `pane` from `tab`'s layout, the tab when it is left empty and
    // the Space when that was its last tab.
    void remove_from_tab(std::string_view tab, std::string_view pane);
    // Lets a Space's folder follow its lead pane (the first pane of its
    // first tab): a set folder moves only from the same folder as `old`, an
    // unset one only when there was no old folder. Whether it moved.
    bool follow_space_folder(std::string_view pane, const std::optional<std::string>& old,
                             std::string new_folder);

    // --- Undo and intent (undo.cpp) ---

    UndoPoint undo_point() const;
    // Puts `point` back. Each Space keeps the checkout fields of the Space
    // with its id now in the session.
    void undo(UndoPoint point);
    // Records who emptied the session, when it holds no pane.
    void note_intent(std::string by, uint64_t at_ms);
    // "p" and a number from the spawn counter, with the number (the pane's
    // keeper number too).
    static base::Result<std::pair<std::string, uint64_t>, Refusal> new_pane_ids(IdBook& ids);
    // A 64-bit SipHash-1-3 of a state document's shape: the Spaces' ids,
    // labels and tab lists, the panes' ids and labels, in order.
    static uint64_t fingerprint(const base::json::Json& document);
    // The length of `value`'s "panes" array.
    static std::optional<size_t> pane_count(const base::json::Json& value);

    // --- The state document (state_doc.cpp, state_doc_read.cpp) ---

    // The session as state.json holds it: the id book's uuid and next
    // numbers, the Spaces with their tabs and layouts, and the panes in id
    // order. The checkout fields, a pending worktree and the published view
    // are not stored. `now` and `now_ms` turn `hook_at` into wall-clock
    // milliseconds; `rules` decide which resume flags are kept.
    base::json::Json persisted(const AgentRules& rules, base::MonoTime now, uint64_t now_ms) const;
    // A session read from `document` over `ids`. Malformed parts are read
    // with their defaults or skipped, and tabs and panes that disagree are
    // repaired so that the three invariants hold; the id book's counters
    // move above every id and counter the document names. Fails only for a
    // document of another format or another instance, dropping the book.
    static base::Result<Session> from_persisted(const base::json::Json& document, IdBook ids,
                                                const AgentRules& rules, base::MonoTime now,
                                                uint64_t now_ms);

    // --- Lookups (session.cpp) ---

    const Space* space(std::string_view id) const;
    Space* space_mut(std::string_view id);
    // The tab's panes in tree order; empty for an unknown tab.
    std::vector<std::string> tab_panes(std::string_view tab) const;
    // The Space's panes, tab by tab in tree order.
    std::vector<std::string> space_panes(std::string_view space) const;
    // The lead pane's folder, else the Space's own, else the first pane
    // folder; empty folders count as none.
    std::optional<std::string> space_folder(std::string_view space) const;
    std::optional<std::string> space_of_tab(std::string_view tab) const;
    // The first pane in id order with keeper number `n`; 0 gives nothing.
    std::optional<std::pair<std::string, const PaneRec*>> pane_of_keeper(uint64_t n) const;

    // --- What clients see (view.cpp) ---

    // The picture as it is now, built afresh.
    SessionView view() const;
    // The object of the first Space with that id, or none.
    std::optional<base::json::Json> space_json(std::string_view id) const;
    // The object of a tab that a Space lists, or none.
    std::optional<base::json::Json> tab_json(std::string_view id) const;
    // The pane's object with its telemetry brought up to `now`, or none.
    std::optional<base::json::Json> pane_json(std::string_view id, base::MonoTime now) const;
    // The whole picture under the control plane's `version` text: Spaces,
    // then their listed tabs, then those tabs' panes in tree order.
    base::json::Json snapshot(std::string_view version, base::MonoTime now) const;
    // The tab's layout as clients draw it, or none for a tab no Space lists.
    std::optional<base::json::Json> layout_snapshot(std::string_view tab) const;
    // Settles every pane, publishes what changed since the last commit
    // followed by `extra`, and answers the batch; none when there is
    // nothing to publish (the version then stays).
    std::optional<Batch> commit(std::vector<base::json::Json> extra, base::MonoTime now);
    // The batches published after version `v`, oldest first, their
    // telemetry aged to `now`; an empty list for the current version; none
    // when some are no longer held or `v` is ahead.
    std::optional<std::vector<Batch>> since(uint64_t v, base::MonoTime now) const;

    IdBook ids;
    std::vector<Space> spaces;
    // The published view and the delta ring are kept by the view code; here
    // only their bookkeeping: `rev`, the published version, and `held_ops`.
    // None of them is part of an undo point: after an undo the next commit
    // publishes the net difference.
    SessionView published;
    std::deque<Delta> deltas;
    // Filled in by the agent and telemetry code; the defaults recognise no
    // agent and leave readings as stored.
    const AgentRules* agent_rules = &AgentRules::none();
    TelemetryAger age_telemetry;
    std::string keeper_boot_id;
    std::optional<Cleared> cleared;
    std::optional<std::vector<std::string>> shell;
    std::optional<base::json::Json> theme;
    std::map<std::string, TabRec, std::less<>> tabs;
    std::map<std::string, PaneRec, std::less<>> panes;
    uint64_t rev = 0;
    uint64_t held_ops = 0;
    uint64_t config_rev = 0;  // not stored

private:
    Space* space_at(std::string_view id);
    // Inserts a tab `tab_id` at the end of the Space `space` holding `pane`
    // alone; cannot fail.
    std::string place_tab(Space& space, std::string tab_id, std::optional<std::string> label,
                          PaneRec pane);
};

}  // namespace brisel_mux::serve::session
