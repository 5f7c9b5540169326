// The barrier journal of one pane, and the proof of an upgrade's cut.
//
// While the live brain has a pane's events numbered, every event (output,
// resize, exit, cell size) gets the next sequence number, is applied to a
// small model of the pane (where its output ends, its size, its exit) and
// is kept in a history bounded by entry count and by weight. The live brain
// pins one preparation checkpoint per attempt; a pin is accepted only when
// the history after it replays onto exactly the model the journal holds.
// At the fence of an attempt the journal captures an immutable cut, and the
// events between the pin and the cut are what both brains must have seen.
//
// A retention overflow never fails a recording: the history is emptied and
// the pin dropped, and the lost mark tells the upgrade watch. An event that
// does not apply breaks the journal for good. Failed pins and captures leave
// the journal unchanged. The journal is plain data: its owner (the pane's
// core) serialises every call.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/keeper/pane/journal.hpp"
#include "mux_proto/kp.hpp"

namespace brisel_mux::keeper::barrier {

using mux_proto::kp::CutPane;
using mux_proto::kp::ExitStatus;
using mux_proto::kp::JournalEvent;
using mux_proto::kp::Preparation;
using mux_proto::kp::ReadyClaim;
using mux_proto::kp::SourceTranscript;

// Weight of the history plus the pinned checkpoint's bytes.
inline constexpr uint64_t BUDGET = 33554432;  // 32 MiB
inline constexpr uint64_t MAX_EVENTS = 16384;
// What an entry weighs beside an output event's bytes.
inline constexpr uint64_t ENTRY_WEIGHT = 64;

using Text = base::Result<void, std::string>;

// What the recorded events make of the pane.
struct Model {
    uint64_t out_end = 0;
    std::optional<ExitStatus> exited;
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;
    friend bool operator==(const Model&, const Model&) = default;

    // Applies one event; on failure the model is unchanged.
    Text apply(const JournalEvent& event);
};

struct Entry {
    uint64_t seq = 0;
    JournalEvent event;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// What an entry costs in the history.
uint64_t weight(const JournalEvent& event);

class Journal final : public EventJournal {
public:
    struct Limits {
        uint64_t budget = BUDGET;
        uint64_t max_events = MAX_EVENTS;
    };

    // A journal for `pane` whose output ends at `out_end`, at size
    // `cols` x `rows`; `incarnation` is unique per journal.
    Journal(uint64_t pane, uint64_t incarnation, uint64_t out_end, uint16_t cols, uint16_t rows,
            Limits limits);
    Journal(uint64_t pane, uint64_t incarnation, uint64_t out_end, uint16_t cols, uint16_t rows)
        : Journal(pane, incarnation, out_end, cols, rows, Limits{}) {}

    uint64_t incarnation() const override { return incarnation_; }
    uint64_t last_seq() const override { return last_seq_; }
    // Appends; an event that does not apply breaks the journal, an overflow
    // sets the lost mark when it drops a pin.
    void record(const JournalEvent& event) override;
    Text pin(uint64_t attempt, Preparation checkpoint) override;
    std::optional<uint64_t> pinned_attempt() const override;
    const Preparation* pinned(uint64_t attempt) const override;
    void release(uint64_t attempt) override;

    // The work of `record` without latching its failure: the attempt whose
    // pin a retention overflow dropped, if any, or why the event does not
    // apply.
    base::Result<std::optional<uint64_t>, std::string> append(const JournalEvent& event);
    // The retained history, when a pin for `attempt` exists.
    std::optional<std::vector<Entry>> after_pin(uint64_t attempt) const;
    // Fixes the cut of `attempt` at the present position; a second capture
    // gives the first cut unchanged.
    base::Result<CutPane, std::string> capture(uint64_t attempt, uint64_t answered_through);
    // The events inside `member`, which must be this journal's cut.
    base::Result<std::vector<Entry>, std::string> events_through(const CutPane& member) const;
    // Checks the source brain's account of this pane against the cut.
    Text validate_transcript(const CutPane& member, const SourceTranscript& transcript) const;

    // Reads and clears the lost mark: the attempt whose pin was lost.
    std::optional<uint64_t> take_lost();

    uint64_t pane() const { return pane_; }
    const Model& model() const { return model_; }
    const std::optional<std::string>& broken() const { return broken_; }
    const std::deque<Entry>& history() const { return history_; }
    uint64_t retained() const { return retained_; }
    uint64_t first_seq() const { return first_seq_; }
    bool cell_known() const { return cell_known_; }

private:
    void drop_pin_and_cut(bool mark_lost);

    const uint64_t pane_;
    const uint64_t incarnation_;
    const Limits limits_;
    Model model_;
    std::deque<Entry> history_;
    uint64_t retained_ = 0;
    uint64_t last_seq_ = 0;
    uint64_t first_seq_ = 0;
    bool cell_known_ = false;
    std::optional<std::string> broken_;
    uint64_t pinned_attempt_ = 0;
    std::optional<Preparation> pin_;
    uint64_t cut_attempt_ = 0;
    std::optional<CutPane> cut_;
    std::optional<uint64_t> lost_;
};

// Proves an attempt's cut: every member has exactly one source transcript
// and one candidate claim, each agreeing with it, and both brains settled
// the pane at the same offset.
Text validate_ready(std::span<const CutPane> members, std::span<const SourceTranscript> transcripts,
                    std::span<const ReadyClaim> claims);

}  // namespace brisel_mux::keeper::barrier
