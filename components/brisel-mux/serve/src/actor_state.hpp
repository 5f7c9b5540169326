// The pane actor's state and its steps, shared by the actor's source files:
// the loop and messages (actor.cpp), applying output and publishing what it
// raised (actor_apply.cpp), the periodic work (actor_periodic.cpp), and
// checkpoints, compaction and rebuilds (actor_checkpoint.cpp).
//
// Touched by the actor's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "brisel_mux/serve/actor.hpp"
#include "brisel_mux/serve/kp_sink.hpp"
#include "brisel_mux/serve/pane/look.hpp"
#include "brisel_mux/serve/pane/mailbox.hpp"
#include "brisel_mux/serve/pane/wire.hpp"
#include "brisel_mux/serve/tape.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::actor {

inline constexpr const char* LOG_TARGET = "brisel_mux::serve::actor";

// Rows of scrollback every terminal of the brain keeps.
inline constexpr uint64_t SCROLLBACK = 1000;
// Quiet time that releases settled looks.
inline constexpr base::Millis SETTLED_QUIET{200};
// Quiet time of the idle step; the longest wait of a closing actor.
inline constexpr base::Millis IDLE_QUIET{1000};
// A closing actor without a terminal waits for its rebuild while looks wait,
// as long as the rebuild has been awaited for no more than 4 whole seconds.
inline constexpr std::chrono::seconds CLOSING_REBUILD_WAIT{5};
// A screen this long or longer cannot be parked: with its header it would
// not fit the record the keeper takes.
inline constexpr uint64_t SCREEN_BUDGET = 32'505'839;
// After a full checkpoint failed at a size, this many parks at that size go
// straight to escape-only.
inline constexpr uint32_t ESCAPE_ONLY_PARKS = 15;

struct SnapshotRequest {
    uint64_t conn_id = 0;
    uint32_t stream_id = 0;
    uint32_t history = 0;
};

struct TimedLook {
    base::MonoTime deadline;
    pane::Look look;
};

struct PendingPark {
    uint64_t request = 0;
    std::vector<std::function<void()>> requests;
};

// The size at which a full checkpoint last failed.
struct EscapeOnly {
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint32_t parks = 0;  // parks since the failure
    std::string failure;
};

using Size = std::pair<uint16_t, uint16_t>;

struct Actor::State {
    State(std::shared_ptr<pane::Pane> pane, std::shared_ptr<KpSink> sink, ActorTuning tuning,
          Start start, brisel_vt::term::Palette palette, Hooks hooks, const base::Clock& clock);

    base::MonoTime now() const { return clock->now(); }
    bool candidate() const { return sink->holding(); }
    uint64_t id() const { return pane->id(); }

    // --- messages (actor.cpp)
    void handle(pane::ActorMsg msg);
    void look(pane::Look look);
    void snapshot_wanted(const pane::SnapshotWanted& want);
    void cell_size(const pane::CellSize& size);
    std::optional<base::MonoTime> next_deadline() const;
    void finish(std::vector<pane::Look> collected);
    // Asks the keeper for the terminal once, when a checkpoint is parked.
    void ask_terminal();

    // --- output (actor_apply.cpp)
    void on_output(tape::EntryRef entry);
    void pump();
    void apply(const tape::TapeEntry& entry);
    void publish(const brisel_vt::term::FeedResult& result);
    void send_processed();

    // --- periodic work (actor_periodic.cpp)
    void periodic();
    void run_looks(base::MonoTime now);
    void idle_step(base::MonoTime now);
    void deliver_snapshots();
    void checksum_marks(base::MonoTime now);
    void checkpoint_asked();
    void compaction_due(base::MonoTime now);
    void periodic_checkpoint(base::MonoTime now);
    void closing_step(base::MonoTime now);

    // --- checkpoints (actor_checkpoint.cpp)
    Parked checkpoint_now(bool compact);
    void compact();
    void rebuild(pane::Rebuild msg);
    void checkpoint_ask(std::function<void()> done);
    void park_answer(const pane::ParkAnswer& answer);
    // The encoded escape-only checkpoint, or none when it was refused.
    std::optional<base::Bytes> escape_only_blob();

    std::shared_ptr<pane::Pane> pane;
    std::shared_ptr<KpSink> sink;
    ActorTuning tuning;
    Hooks hooks;
    const base::Clock* clock;

    std::optional<brisel_vt::term::VtTerm> term;
    brisel_vt::term::Palette palette;
    std::optional<uint64_t> parked_at;
    std::optional<base::MonoTime> fetch_asked_at;
    std::vector<tape::EntryRef> stashed;
    std::deque<tape::EntryRef> queued;
    std::vector<SnapshotRequest> snapshot_requests;
    std::vector<pane::Look> waiting_looks;
    std::vector<TimedLook> settled_looks;
    std::vector<TimedLook> timed_looks;
    std::vector<std::function<void()>> checkpoint_requests;
    std::optional<PendingPark> pending_park;
    uint64_t request_counter = 0;

    base::MonoTime last_output;
    uint64_t bytes_since_checkpoint = 0;
    uint64_t next_seq = 0;
    uint64_t settled_reported = 0;
    // The offset the actor was made at or last compacted at: what the
    // keeper has had answers and settling reports through.
    uint64_t answered_at = 0;
    std::optional<base::MonoTime> settle_deadline;
    std::optional<base::MonoTime> compaction_deadline;
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;
    std::optional<pane::CellSize> pending_cell_size;
    bool first_checksum_done = true;
    bool second_checksum_done = true;
    bool checksum_forced = false;
    bool resized = false;
    bool idle_done = true;
    bool closing = false;
    bool ended = false;
    std::optional<EscapeOnly> escape_only;
    std::optional<Size> logged_escape_only;
    std::optional<Size> logged_refused;
};

}  // namespace brisel_mux::serve::actor
