// A pane actor driven by hand: a manual clock, a sink that records every KP
// record, and output appended to the pane's tape as the intake does.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "recording_sink.hpp"
#include "base/log.hpp"
#include "brisel_mux/serve/actor.hpp"
#include "brisel_mux/serve/checkpoint.hpp"
#include "brisel_mux/serve/pane/mailbox.hpp"
#include "brisel_mux/serve/pane/wire.hpp"

namespace brisel_mux::serve::actor::testing {

namespace kp = mux_proto::kp;
using brisel_vt::term::VtTerm;
using namespace std::chrono_literals;

using RecordingSink = serve::testing::RecordingKpSink;

inline constexpr uint64_t PANE = 7;

struct ActorHarness {
    explicit ActorHarness(Start start, ActorTuning tuning = {}, Hooks hooks = {}) {
        auto [tx, rx] = pane::make_mailbox();
        mail.emplace(std::move(rx));
        pane = std::make_shared<pane::Pane>(PANE, tx, pane::Wire(80, 24, true, clock.now()));
        if (const auto* unbuilt = std::get_if<StartUnbuilt>(&start)) {
            pane->lock_wire().wire.tape.reset(unbuilt->offset);
        }
        actor = std::make_unique<Actor>(pane, sink, tuning, start,
                                        brisel_vt::term::Palette::default_palette(),
                                        std::move(hooks), clock);
    }

    // Appends output at the tape's end and hands it to the actor, then runs
    // the periodic work.
    tape::EntryRef output(std::string_view bytes) {
        tape::EntryRef entry;
        {
            auto locked = pane->lock_wire();
            auto pushed = locked.wire.tape.push_data(locked.wire.tape.end(), 0, 0,
                                                     base::Bytes(bytes.begin(), bytes.end()));
            entry = std::get<tape::Appended>(pushed).entry;
            locked.wire.last_output = clock.now();
        }
        step(pane::NewEntry{entry});
        return entry;
    }
    void step(pane::ActorMsg msg) {
        actor->handle(std::move(msg));
        actor->periodic();
    }
    void advance(std::chrono::nanoseconds d) {
        clock.advance(d);
        actor->periodic();
    }
    // A watcher of the pane in this state, caught up with the tape.
    void watch(pane::SubState state, uint64_t conn = 1, uint32_t stream = 2) {
        auto locked = pane->lock_wire();
        pane::Watch w;
        w.state = state;
        w.conn_id = conn;
        w.stream_id = stream;
        w.pos = tape::Position{locked.wire.tape.next_seq(), 0};
        locked.wire.watchers.push_back(w);
    }
    void set_watchers(pane::SubState state) {
        auto locked = pane->lock_wire();
        for (pane::Watch& w : locked.wire.watchers) w.state = state;
    }

    base::ManualClock clock;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<pane::Pane> pane;
    std::optional<pane::MailReceiver> mail;
    std::unique_ptr<Actor> actor;
};

// The blob of a terminal that was fed `bytes`.
inline base::Bytes blob_of(std::string_view bytes, uint16_t cols = 80, uint16_t rows = 24) {
    VtTerm t(1000, cols, rows);
    (void)t.feed(bytes);
    auto ck = t.checkpoint();
    auto blob = checkpoint::encode_checkpoint(*ck);
    return *blob;
}

}  // namespace brisel_mux::serve::actor::testing
