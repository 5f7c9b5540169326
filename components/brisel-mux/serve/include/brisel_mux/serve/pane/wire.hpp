// A pane's shared handle and its wire state.
//
// Every brain thread that deals with a pane holds a `std::shared_ptr<Pane>`:
// the keeper reader appends its output, client connections open and close
// watches of it, and its actor (the only thread that touches its terminal)
// reads the mailbox. The `Wire` behind the pane's lock holds the tape, the
// watchers, the exit, the size requests and, during an upgrade's
// preparation, the numbering of keeper events (`Tracked`). A few values the
// actor and the intake publish are atomics beside it, read without the lock.
//
// Lock order: the pane table's lock is released before a pane's wire lock is
// taken, and the wire lock is never held while waiting for another pane's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "brisel_mux/serve/pane/mailbox.hpp"
#include "brisel_mux/serve/pane/waiter.hpp"
#include "brisel_mux/serve/tape.hpp"
#include "brisel_vt/serialize.hpp"

namespace brisel_mux::serve::out {
class ConnOut;
}

namespace brisel_mux::serve::pane {

// What a watcher is doing; the numbers are the ones the pane info reports.
enum class SubState : uint8_t {
    NeedsSnapshot = 0,  // the actor is to make a snapshot for it
    Streaming = 1,      // it reads the tape from its position
    Paused = 2,         // it receives nothing and holds the tape back from nothing
    Lagged = 3,         // it fell behind and waits for credit before a snapshot
    Waiting = 4,        // it waits for the tape to reach its wait offset
};

// The part of a client stream's watch that the wire reads and moves. The
// streaming side (its credit) joins it with the watcher pump; `out` is the
// connection's output queue, through which the actor's snapshot reaches the
// client (none, or gone: the snapshot is dropped).
struct Watch {
    SubState state = SubState::NeedsSnapshot;
    uint64_t wait_offset = 0;
    uint64_t conn_id = 0;
    uint32_t stream_id = 0;
    uint32_t client = 0;   // client number of the connection that opened it
    uint32_t history = 0;  // scrollback rows it asked for
    tape::Position pos;
    uint64_t snapshots = 0;
    uint64_t lags = 0;
    // The client's credit: DATA bytes sent and not yet returned by CREDIT,
    // and DATA bytes sent in all.
    uint64_t in_flight = 0;
    uint64_t sent = 0;
    bool exit_sent = false;
    std::weak_ptr<out::ConnOut> out;
};

struct Exit {
    int32_t code = 0;
    uint8_t how = 0;
    uint64_t at = 0;  // stream offset of the exit
};

struct SizeRequest {
    uint32_t generation = 0;         // the brain's
    uint32_t client_generation = 0;  // the client's
    uint16_t cols = 0;
    uint16_t rows = 0;
};

// The numbering of keeper events while an upgrade's preparation runs:
// which tape sequence number each event brought the tape to.
struct Tracked {
    static constexpr size_t MAX_PAIRS = 16'384;
    static constexpr const char* TOO_MANY = "too many numbered events before preparation";
    static constexpr const char* NOT_REACHED = "the terminal has not reached the numbering's start";

    struct Pair {
        uint64_t event = 0;
        uint64_t seq = 0;  // the tape's next_seq after that event
    };

    // Numbering that starts at event `start`, against the tape's next_seq.
    static Tracked begin(uint64_t attempt, uint64_t incarnation, uint64_t start, uint64_t next_seq);

    // The number of the last event the terminal has applied once it has
    // read the tape up to (not including) `seq`, or the failure text.
    // Drops the pairs it no longer needs.
    std::variant<uint64_t, std::string> applied_through(uint64_t seq);

    uint64_t attempt = 0;
    uint64_t incarnation = 0;
    uint64_t last_event = 0;
    std::deque<Pair> pairs;
    // Synchronized-update expiries the actor records: (event, offset).
    std::vector<std::pair<uint64_t, uint64_t>> sync_expiries;
    std::optional<std::string> failure;
};

// Where a new watch starts reading.
struct PickStreaming {
    tape::Position pos;
};
struct PickWaiting {
    uint64_t offset = 0;
};
struct PickSnapshot {};
using Pickup = std::variant<PickStreaming, PickWaiting, PickSnapshot>;

struct FirstOutput {
    std::string name;
    std::shared_ptr<Waiter> waiter;
};

class Wire {
public:
    // The tape is trimmed back to this once the pane is quiet and caught up.
    static constexpr uint64_t KEEP_AFTER_QUIET = 65'536;
    static constexpr std::chrono::seconds QUIET{1};
    static constexpr size_t MAX_PENDING_RESIZES = 64;

    Wire(uint16_t cols, uint16_t rows, bool live, base::MonoTime now)
        : last_output(now), cols(cols), rows(rows), live(live) {}

    // Where a new watch begins: with no resume asked, a snapshot; on a live
    // tape, streaming when the offset is on it; on a tape not yet live,
    // waiting when the offset is within the resume limit.
    Pickup pickup(bool resume, uint64_t offset) const;

    // After credit came back, a watcher paused or a watch closed: once the
    // pane has been quiet for a second and every watcher has read the whole
    // tape or is paused, trims the tape to its last 64 KiB and calls `freed`
    // when that released memory. False when the tape still has to wait.
    bool give_back(base::MonoTime now, const std::function<void()>& freed = {});

    // Counts one keeper event that touches the output while the numbering
    // is on; a message spoils the numbering (the first one stays).
    void count_event(std::optional<std::string> message = std::nullopt);

    Watch* sub(uint64_t conn_id, uint32_t stream_id);
    // True when a watcher is not paused.
    bool has_watchers() const;

    std::optional<Exit> exit;
    tape::Tape tape;
    std::vector<Watch> watchers;
    std::deque<SizeRequest> pending_resizes;
    std::optional<uint32_t> size_claim;  // the claiming client's number
    uint32_t size_generation = 1;
    std::optional<FirstOutput> first_output;
    std::optional<Tracked> numbering;
    base::MonoTime last_output;
    uint64_t resume_limit = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    bool live = false;
    bool hold = false;
    bool watchers_wanted = false;
    // The keeper's checkpoints: the first one resets the tape (seeded); a
    // skip mark drops the next one unread.
    bool seeded = false;
    bool skip_next_checkpoint = false;
};

// What the actor counts on its pane, for the pane's information answer.
struct ActorCounters {
    std::atomic<uint64_t> replies{0};
    std::atomic<uint64_t> checksums{0};
    std::atomic<uint64_t> checkpoints{0};
    std::atomic<uint64_t> escape_only_checkpoints{0};
    std::atomic<uint64_t> refused_checkpoints{0};
    std::atomic<uint64_t> compactions{0};
    std::atomic<uint64_t> rebuilds{0};
    std::atomic<uint64_t> rebuild_us{0};  // the latest rebuild's duration
    std::atomic<uint64_t> bells{0};
};

class Pane {
public:
    Pane(uint64_t id, MailSender mailbox, Wire wire)
        : id_(id), mailbox_(std::move(mailbox)), wire_(std::move(wire)) {}

    uint64_t id() const { return id_; }

    // The wire under its lock.
    struct Locked {
        std::unique_lock<std::mutex> lock;
        Wire& wire;
    };
    Locked lock_wire() { return Locked{std::unique_lock(mu_), wire_}; }

    // Puts a message in the actor's mailbox; never blocks, and is swallowed
    // when the actor has ended.
    void tell(ActorMsg msg) const { mailbox_.send(std::move(msg)); }
    // The cost of output waiting in the mailbox.
    int64_t queued() const { return mailbox_.queued(); }

    // Marks the watcher as needing a snapshot and asks the actor for one.
    // The caller holds the wire lock.
    void ask_snapshot(Watch& watch) const;

    // Streams a watcher from its position under its credit; true when it
    // fell too far behind and must start over from a snapshot. The watcher
    // pump provides it.
    using SubPump = std::function<bool(Watch&, const tape::Tape&, const std::optional<Exit>&)>;

    // Brings one watcher along after the tape moved: a waiting watcher whose
    // offset the live tape has reached starts streaming there (or needs a
    // snapshot when the tape has already moved past it), then the watcher
    // is streamed. A watcher that needs a snapshot is marked so and the
    // actor is asked for one; true then. The caller holds the wire lock.
    bool pump_sub(Watch& watch, const tape::Tape& tape, const std::optional<Exit>& exit, bool live,
                  const SubPump& stream) const;
    // `pump_sub` for every watcher in list order.
    void pump(Wire& wire, const SubPump& stream) const;
    // After a watch was opened or resumed: tells the actor that watchers
    // are present when it asked to know, then pumps that one watcher.
    void pump_one(Wire& wire, uint64_t conn_id, uint32_t stream_id, const SubPump& stream) const;

    // On the actor's thread, with a snapshot made at tape position (seq,
    // skip): sends it as SNAPSHOT to the watcher of (conn_id, stream_id)
    // when that watcher still needs one, places it on the tape after the
    // snapshot (or tells it LAGGED when the snapshot's offset has left the
    // tape) and streams it. True when the watcher needs another snapshot.
    // Takes the wire lock itself.
    bool deliver(uint64_t conn_id, uint32_t stream_id, const brisel_vt::serialize::Snapshot& snap,
                 uint64_t seq, uint64_t skip, const SubPump& stream);

    // Keeps the first failure to rebuild the terminal; later ones are
    // dropped.
    void rebuild_failed(std::string text);
    std::optional<std::string> rebuild_failure() const;

    uint64_t term_offset() const { return term_offset_.load(); }
    void set_term_offset(uint64_t offset) { term_offset_.store(offset); }

    std::atomic<uint64_t> output_end{0};
    std::atomic<uint64_t> last_output_ms{0};
    std::atomic<bool> bracketed_paste{false};
    // Set once the pane's program has exited.
    std::atomic<bool> exited{false};
    // Taken over from a keeper's Welcome rather than started by this brain.
    std::atomic<bool> adopted{false};
    std::atomic<uint32_t> pid{0};
    // Set while the actor holds no terminal after a compaction.
    std::atomic<bool> compacted{false};
    // Set while a candidate's actor holds output at a front.
    std::atomic<bool> front{false};
    ActorCounters counters;

private:
    const uint64_t id_;
    const MailSender mailbox_;
    std::mutex mu_;
    Wire wire_;
    mutable std::mutex failure_mu_;
    std::optional<std::string> rebuild_failure_;
    std::atomic<uint64_t> term_offset_{0};
};

}  // namespace brisel_mux::serve::pane
