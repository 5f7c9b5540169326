// A pane's actor: the one thread that owns the pane's terminal.
//
// It applies the pane's output from the tape in order, answers the
// terminal's queries to the keeper, makes snapshots for watchers, pushes
// checksum marks, reports how far the terminal has settled, parks
// checkpoints with the keeper and, when the pane is idle and unwatched,
// compacts it. Everything else reaches it through the pane's mailbox.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/kp_sink.hpp"
#include "brisel_mux/serve/pane/mailbox.hpp"
#include "brisel_mux/serve/pane/wire.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::actor {

// The brain's tuning, handed unchanged to every actor.
struct ActorTuning {
    uint64_t checkpoint_bytes = 1'048'576;
    base::Millis compact_after{60'000};
    base::Millis checkpoint_quiet{5'000};
    base::Millis checksum_quiet{100};
    base::Millis checksum_late{1'000};
    base::Millis settle_every{100};
};

// A pane the brain starts itself: a terminal of this size at once.
struct StartSized {
    uint16_t cols = 0;
    uint16_t rows = 0;
};
// An adopted pane: no terminal until the keeper's checkpoint arrives; the
// keeper has had answers through `offset`.
struct StartUnbuilt {
    uint64_t offset = 0;
};
using Start = std::variant<StartSized, StartUnbuilt>;

// What the brain gives every actor beside its tuning. Every callback may be
// left empty; each runs on the actor's thread.
struct Hooks {
    bool keeper_takes_park_sync = false;  // the keeper speaks KP 4 or later
    // Each event of a feed's outcome (title, bell, folder...), for the
    // brain's event channel.
    std::function<void(uint64_t pane, const brisel_vt::term::TermReport& report)> on_report;
    // Streams a watcher after the actor moved it (a snapshot delivered, a
    // checksum mark pushed); empty: nothing is streamed.
    pane::Pane::SubPump sub_pump;
    // Takes the terminal's full checkpoint; empty: `VtTerm::checkpoint`.
    // Tests put a failing one here.
    std::function<base::Result<brisel_vt::term::TermCheckpoint>(const brisel_vt::term::VtTerm&)>
        take_checkpoint;
};

// What `Actor::checkpoint_now` did.
struct Parked {
    bool sent = false;
    uint64_t offset = 0;  // where the checkpoint stands
};

class Actor {
public:
    Actor(std::shared_ptr<pane::Pane> pane, std::shared_ptr<KpSink> sink, ActorTuning tuning,
          Start start, brisel_vt::term::Palette palette, Hooks hooks,
          const base::Clock& clock = base::SystemClock::instance());
    ~Actor();
    Actor(Actor&&) noexcept;
    Actor& operator=(Actor&&) = delete;
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    // The actor's loop, on the pane's own thread; returns when it ends.
    void run(pane::MailReceiver mailbox);

    // --- The steps of the loop, for a caller that drives the actor itself
    // (the tests, with a manual clock and no thread).

    // Handles one message; a `Stop` ends the actor.
    void handle(pane::ActorMsg msg);
    // The periodic work; may end a closing actor.
    void periodic();
    // When the periodic work is next due; none when nothing is owed.
    std::optional<base::MonoTime> next_deadline() const;
    // Ends the actor: runs every look that waits, with the terminal or with
    // nothing. Idempotent.
    void finish();
    bool ended() const;

    // Parks a checkpoint with the keeper (plain, or for a compaction).
    Parked checkpoint_now(bool compact);
    // Parks for a compaction and, when the pane allows, drops the terminal
    // and the tape.
    void compact();

    // --- Read-only views of the actor's state.
    const brisel_vt::term::VtTerm* term() const;
    std::optional<uint64_t> parked_at() const;
    std::optional<base::MonoTime> fetch_asked_at() const;
    std::optional<base::MonoTime> compaction_deadline() const;
    uint64_t next_seq() const;
    uint64_t settled_reported() const;
    uint64_t bytes_since_checkpoint() const;
    size_t snapshot_requests() const;
    size_t stashed_entries() const;
    size_t waiting_looks() const;
    size_t checkpoint_requests() const;
    std::optional<uint64_t> pending_park() const;  // its request number
    bool closing() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brisel_mux::serve::actor
