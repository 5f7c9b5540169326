// A pane's actor: the one thread that owns the pane's terminal.
//
// It applies the pane's output from the tape in order, answers the
// terminal's queries to the keeper, makes snapshots for watchers, pushes
// checksum marks, reports how far the terminal has settled, parks
// checkpoints with the keeper and, when the pane is idle and unwatched,
// compacts it. Everything else reaches it through the pane's mailbox.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "base/clock.hpp"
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

// What the brain gives every actor beside its tuning.
struct Hooks {
    bool keeper_takes_park_sync = false;  // the keeper speaks KP 4 or later
};

class Actor {
public:
    Actor(std::shared_ptr<pane::Pane> pane, std::shared_ptr<KpSink> sink, ActorTuning tuning,
          Start start, brisel_vt::term::Palette palette, Hooks hooks,
          const base::Clock& clock = base::SystemClock::instance());
    ~Actor();
    Actor(Actor&&) noexcept;
    Actor& operator=(Actor&&) = delete;

    // The actor's loop, on the pane's own thread; returns when it ends.
    void run(pane::MailReceiver mailbox);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brisel_mux::serve::actor
