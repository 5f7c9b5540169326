// A pane's keeper core: the lock-guarded state that the pane's reader,
// writer, waiter and resize paths, the brain's record handling and the
// upgrade machinery meet at.
//
// It holds the pane's output ring, its input ledger and answered mark, the
// brains its events go to (the live brain and an upgrade candidate), its exit
// and size, the barrier journal while an upgrade numbers its events, and the
// upgrade hold. Every operation holds the core's mutex for its whole length,
// sending through the outbox while it does, so one pane's records reach a
// brain's queue in the order the pane produced them. Code that holds several
// cores at once locks them in ascending pane id. The room condition wakes
// the pane's reader whenever it may be able to read again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "brisel_mux/keeper/brain_link/outbox.hpp"
#include "brisel_mux/keeper/pane/journal.hpp"
#include "brisel_mux/keeper/pane/ledger.hpp"
#include "brisel_mux/keeper/pane/ring.hpp"
#include "brisel_mux/keeper/pane/writer_job.hpp"
#include "mux_proto/kp.hpp"

namespace brisel_mux::keeper::core {

using mux_proto::kp::ExitStatus;
using mux_proto::kp::Preparation;
using mux_proto::kp::PreparationKey;

// The most output the reader takes in one read, and the largest replayed
// piece.
inline constexpr size_t MAX_READ = 65536;
// How long the reader waits for room before it looks again by itself.
inline constexpr base::Millis ROOM_WAIT{50};

// What the pane was started as; fixed for the pane's life.
struct PaneFacts {
    uint32_t pid = 0;
    uint64_t create_time = 0;  // 100-ns units since 1601
    std::vector<std::string> argv;
    std::string cwd;
    std::string bin_path;
};

struct CoreState {
    // The attempt whose candidate is bound to this pane; while set, the
    // pane's events reach the candidate as numbered barrier events.
    std::optional<uint64_t> numbering;
    // Present while the live brain has the pane's events numbered.
    std::unique_ptr<EventJournal> journal;
    ring::Ring ring;
    ledger::InputLedger inputs;
    ledger::Answered answered;
    uint64_t live = 0;       // the brain this pane's events go to; 0 none
    uint64_t candidate = 0;  // the upgrade candidate they also go to; 0 none
    std::optional<ExitStatus> exited;
    uint16_t cols = 0;
    uint16_t rows = 0;
    // Held for an upgrade: the reader reads only what the ring can keep.
    bool held = false;
    bool output_ended = false;
};

class Core {
public:
    Core(std::shared_ptr<outbox::Outbox> outbox, uint64_t pane, PaneFacts facts, CoreState state,
         base::Clock& clock = base::SystemClock::instance());
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The state under the core's lock.
    class Locked {
    public:
        CoreState* operator->() const { return state_; }
        CoreState& operator*() const { return *state_; }

    private:
        friend class Core;
        Locked(std::mutex& mu, CoreState& state) : lock_(mu), state_(&state) {}
        std::unique_lock<std::mutex> lock_;
        CoreState* state_;
    };

    Locked state() { return Locked(mu_, state_); }
    uint64_t pane() const { return pane_; }
    const PaneFacts& facts() const { return facts_; }
    outbox::Outbox& outbox() const { return *outbox_; }

    bool is_finished();
    void hold_for_upgrade(bool on);
    // Makes `conn` the brain this pane's events go to.
    void go_live(Locked& state, uint64_t conn);
    // The brain fed the output through `through` into its terminal.
    void processed(uint64_t through);
    // Parks a checkpoint taken at `offset`; logs and answers false when the
    // ring refuses it. Wakes the reader either way.
    bool park(uint64_t offset, base::Bytes blob, bool compact);
    // Sends `conn` the parked checkpoint, then the stored output from
    // `from_offset` as replayed Output records.
    void fetch(uint64_t conn, uint64_t from_offset);
    // The pane as a Welcome describes it.
    mux_proto::kp::PaneRecord record(Locked& state) const;

    // The answer to a brain's Prepare: parks the preparation when `conn` is
    // the pane's live brain and the key names this pane and the checkpoint.
    mux_proto::kp::Prepared prepare(uint64_t conn, const PreparationKey& key,
                                    Preparation checkpoint, bool compact);
    // Parks a preparation without the key and connection checks; the words
    // of the refusal, or nothing.
    std::optional<std::string> park_preparation(uint64_t attempt, uint64_t incarnation,
                                                Preparation checkpoint, bool compact);
    // The answer to FetchPreparation: the pinned checkpoint when the key
    // names it and `conn` is the live brain or the candidate.
    mux_proto::kp::FetchedPreparation fetch_preparation(uint64_t conn, const PreparationKey& key);

    // Fans one pane event (Output, Resized or Exited) out to the live brain
    // and the candidate, as numbered barrier events while numbering is set.
    void send_event(Locked& state, mux_proto::kp::Record record);

    // A brain's Input: typed once per (client, seq), a repeat only
    // acknowledged; dropped once the child has exited.
    void input(uint32_t client, uint64_t seq, base::Bytes bytes, const JobSink& queue);
    // A brain's Reply for the output through `through`: typed once; a
    // reply past the output's end is logged and dropped.
    void reply(uint64_t through, base::Bytes bytes, const JobSink& queue);

    // How much the reader may read now: everything when a live brain takes
    // the pane's output and no upgrade holds it; otherwise only what the
    // ring keeps without loss, waiting (ROOM_WAIT at a time, on the core's
    // clock) while that is nothing. Nothing once `stop` is set.
    std::optional<size_t> read_size(const std::atomic<bool>& stop);
    // One read's output: into the ring, into the journal, out to the brains,
    // under one hold of the lock. Gives its offset.
    uint64_t push_output(base::Bytes bytes, uint64_t input_ack, uint8_t flags);
    // The child ended: records the exit and reports it at the output's end.
    void exit(ExitStatus status);
    // Wakes the reader to look again (a stop, a change of brain).
    void notify_room();
    // How many times a reader has begun to wait for room (for diagnostics
    // and tests).
    uint64_t waits_for_room();

private:
    std::optional<std::string> park_preparation_locked(CoreState& s, uint64_t attempt,
                                                       uint64_t incarnation, Preparation checkpoint,
                                                       bool compact);
    void numbered(CoreState& s, const mux_proto::kp::Record& record);
    void wait_room(std::unique_lock<std::mutex>& lock, base::Millis max);

    std::shared_ptr<outbox::Outbox> outbox_;
    const uint64_t pane_;
    const PaneFacts facts_;
    base::Clock& clock_;
    std::mutex mu_;
    CoreState state_;
    std::condition_variable room_;
    uint64_t room_generation_ = 0;  // under mu_; counts notifications
    uint64_t room_waits_ = 0;       // under mu_
};

}  // namespace brisel_mux::keeper::core
