// How a pane outlives its program and the brain: the tombstone left when a
// program ends, the held screen kept so that a restarted brain can show a
// pane again, the answer that reads a tombstone back, and the report that
// gathers each pane's outcome of a Space's resume.
//
// The two steps run on the pane's actor, in turn with its output, so they
// see the terminal as the pane left it. What becomes of their records is
// the state store's business: the steps only hand it jobs through
// `StateJobs`. A brain without a store makes neither step.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"
#include "brisel_mux/serve/pane/look.hpp"

namespace brisel_mux::serve::persist {
class Journal;
}  // namespace brisel_mux::serve::persist

namespace brisel_mux::serve::restore {

using base::json::Json;

// The rows of a pane whose program ended, for its journal, and its
// tombstone record.
struct PaneExitJob {
    std::string pane_id;
    std::vector<std::string> rows;
    std::shared_ptr<persist::Journal> journal;  // none: no rows either
    uint64_t journal_total = 0;
    Json record;
};

struct HeldScreenJob {
    std::string pane_id;
    Json record;
    std::shared_ptr<persist::Journal> journal;
};

// The state store as the steps see it.
class StateJobs {
public:
    virtual ~StateJobs() = default;
    virtual void pane_exit(PaneExitJob job) = 0;
    virtual void held_screen(HeldScreenJob job) = 0;
    // The rows the journal has taken in so far, read under its own lock.
    virtual uint64_t journal_total(const std::shared_ptr<persist::Journal>& journal) = 0;
    // The tombstone last filed for the pane.
    virtual base::Result<Json> tombstone(std::string_view pane_id) = 0;
};

// {"screen", "screen_vt", "offset", "cols", "rows"}, each null without a
// terminal (or, for "screen_vt", while an update is held).
Json screen_record(const brisel_vt::term::VtTerm* term);

// What the tombstone keeps of the pane besides its screen.
struct PaneFacts {
    std::string pane_id;
    std::optional<std::string> label;
    std::optional<std::string> cwd;
};

// The step the pane's exit hands the actor before the message that ends
// it; run without a terminal it still files a record of nulls. `clock`
// outlives the actor (it is the brain's).
pane::Look tombstone_step(PaneFacts pane, std::shared_ptr<StateJobs> store,
                          std::shared_ptr<persist::Journal> journal, int32_t exit_code,
                          const base::Clock& clock);

// The held screen with the journal's rows; nothing without a terminal.
pane::Look held_screen_step(std::string pane_id, std::shared_ptr<persist::Journal> journal,
                            std::shared_ptr<StateJobs> store, const base::Clock& clock);

// Answers {"tombstone": the pane's tombstone or null}; without `vt` the
// tombstone goes without "screen_vt". A tombstone that cannot be read, or
// a brain without a store, answers null.
void tombstone_reply(StateJobs* store, std::string_view pane_id, bool vt, control::ReplySink& conn,
                     uint64_t request);

// The outcomes of one Space's resume, pane by pane; the request is
// answered once, when the last pane has reported.
class ResumeReport {
public:
    // `panes` is at least one.
    ResumeReport(size_t panes, std::shared_ptr<control::ReplySink> conn, uint64_t request);

    // A pane's outcome: an object adds to "resumed", a failure to "failed".
    // Reports past the last pane are let go.
    void report(std::string_view pane_id, control::Outcome result);

private:
    std::mutex mu_;
    Json resumed_ = Json::array();
    Json failed_ = Json::array();
    size_t waiting_;
    std::shared_ptr<control::ReplySink> conn_;
    uint64_t request_;
};

}  // namespace brisel_mux::serve::restore
