#include "brisel_mux/serve/pane/wire.hpp"

#include <gtest/gtest.h>

namespace brisel_mux::serve::pane {
namespace {

using namespace std::chrono_literals;

base::Bytes filled(size_t n) {
    return base::Bytes(n, 'x');
}

// A wire whose tape holds [100, 200) in one entry.
Wire wire_on_100_200(bool live, base::MonoTime now = {}) {
    Wire w(80, 24, true, now);
    w.tape.reset(100);
    EXPECT_TRUE(std::holds_alternative<tape::Appended>(w.tape.push_data(100, 0, 0, filled(100))));
    w.live = live;
    return w;
}

TEST(WirePickup, Table) {
    struct Case {
        const char* name;
        bool live;
        bool resume;
        uint64_t offset;
        Pickup want;
    };
    // next_seq of the fixture is 1.
    const Case cases[] = {
        {"no resume, offset on the tape", true, false, 150, PickSnapshot{}},
        {"live, at the end", true, true, 200, PickStreaming{{1, 0}}},
        {"live, at the start", true, true, 100, PickStreaming{{0, 0}}},
        {"live, inside", true, true, 150, PickStreaming{{0, 50}}},
        {"live, past the end", true, true, 201, PickSnapshot{}},
        {"live, before the start", true, true, 99, PickSnapshot{}},
        {"not live, at the resume limit", false, true, 500, PickWaiting{500}},
        {"not live, below the resume limit", false, true, 0, PickWaiting{0}},
        {"not live, past the resume limit", false, true, 501, PickSnapshot{}},
        {"not live, no resume", false, false, 10, PickSnapshot{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w = wire_on_100_200(c.live);
        w.resume_limit = 500;
        Pickup got = w.pickup(c.resume, c.offset);
        ASSERT_EQ(got.index(), c.want.index());
        if (auto* s = std::get_if<PickStreaming>(&got)) {
            EXPECT_EQ(s->pos, std::get<PickStreaming>(c.want).pos);
        }
        if (auto* s = std::get_if<PickWaiting>(&got)) {
            EXPECT_EQ(s->offset, std::get<PickWaiting>(c.want).offset);
        }
    }
}

TEST(WireGiveBack, Table) {
    const base::MonoTime t0 = base::MonoTime{} + 1h;
    struct Case {
        const char* name;
        size_t pieces;  // of 1,000 bytes each, one entry apiece
        std::chrono::milliseconds quiet;
        // Watchers by state; a position of nullopt reads "caught up".
        std::vector<std::pair<SubState, std::optional<tape::Position>>> watchers;
        bool want;
        uint64_t bytes_after;
    };
    // A trim keeps whole entries: 70 pieces go down to the 66 that hold at
    // least 65,536 bytes.
    const Case cases[] = {
        {"small tape: nothing to do", 60, 0ms, {{SubState::Lagged, {}}}, true, 60'000},
        {"0.9 s quiet: waits", 70, 900ms, {}, false, 70'000},
        {"1.0 s quiet: trims", 70, 1000ms, {}, true, 66'000},
        {"caught-up and paused watchers",
         70,
         1000ms,
         {{SubState::Streaming, {}}, {SubState::Paused, tape::Position{0, 0}}},
         true,
         66'000},
        {"a streaming watcher behind",
         70,
         2000ms,
         {{SubState::Streaming, tape::Position{69, 0}}},
         false,
         70'000},
        {"a watcher waiting for a snapshot",
         70,
         2000ms,
         {{SubState::NeedsSnapshot, {}}},
         false,
         70'000},
        {"a lagged watcher", 70, 2000ms, {{SubState::Lagged, {}}}, false, 70'000},
        {"a waiting watcher", 70, 2000ms, {{SubState::Waiting, {}}}, false, 70'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w(80, 24, true, t0);
        for (size_t i = 0; i < c.pieces; ++i) {
            ASSERT_TRUE(std::holds_alternative<tape::Appended>(
                w.tape.push_data(i * 1000, 1, 0, filled(1000))));
        }
        for (auto [state, pos] : c.watchers) {
            Watch s;
            s.state = state;
            s.pos = pos.value_or(tape::Position{w.tape.next_seq(), 0});
            w.watchers.push_back(s);
        }
        int freed = 0;
        EXPECT_EQ(w.give_back(t0 + c.quiet, [&] { ++freed; }), c.want);
        EXPECT_EQ(w.tape.bytes(), c.bytes_after);
        EXPECT_EQ(freed, c.bytes_after < c.pieces * 1000 ? 1 : 0);
    }
}

TEST(WireGiveBack, TrimKeepsEveryCaughtUpReaderValid) {
    const base::MonoTime t0 = base::MonoTime{} + 1h;
    Wire w(80, 24, true, t0);
    for (uint64_t i = 0; i < 40; ++i) {
        ASSERT_TRUE(
            std::holds_alternative<tape::Appended>(w.tape.push_data(i * 4096, 7, 0, filled(4096))));
    }
    Watch s;
    s.state = SubState::Streaming;
    s.pos = {w.tape.next_seq(), 0};
    w.watchers.push_back(s);
    EXPECT_TRUE(w.give_back(t0 + 1s));
    EXPECT_EQ(w.tape.bytes(), 65'536u);
    EXPECT_EQ(w.tape.entries(), 1u);
    EXPECT_EQ(w.tape.offset_of(w.watchers[0].pos), w.tape.end());
}

TEST(WireCountEvent, NumbersEventsAgainstTheTape) {
    Wire w(80, 24, true, {});
    w.count_event();  // numbering off: nothing
    EXPECT_FALSE(w.numbering);
    w.numbering = Tracked::begin(1, 1, 10, w.tape.next_seq());
    ASSERT_TRUE(std::holds_alternative<tape::Appended>(w.tape.push_data(0, 0, 0, filled(4))));
    w.count_event();  // event 11 brought the tape to next_seq 1
    ASSERT_TRUE(std::holds_alternative<tape::Appended>(w.tape.push_data(4, 0, 0, filled(4))));
    w.count_event();  // event 12 → 2
    Tracked& n = *w.numbering;
    EXPECT_EQ(n.last_event, 12u);
    struct Case {
        uint64_t seq;
        uint64_t want;
    };
    for (Case c : {Case{0, 10}, Case{1, 11}, Case{2, 12}, Case{5, 12}}) {
        SCOPED_TRACE(c.seq);
        auto got = n.applied_through(c.seq);
        ASSERT_TRUE(std::holds_alternative<uint64_t>(got));
        EXPECT_EQ(std::get<uint64_t>(got), c.want);
    }
    // Pairs before the answer were dropped.
    EXPECT_EQ(n.pairs.size(), 1u);
}

TEST(WireCountEvent, NotReachedBeforeTheStart) {
    Tracked n = Tracked::begin(1, 1, 10, 5);
    auto got = n.applied_through(4);
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "the terminal has not reached the numbering's start");
}

TEST(WireCountEvent, TheFirstFailureStays) {
    Wire w(80, 24, true, {});
    w.numbering = Tracked::begin(1, 1, 0, 0);
    w.count_event("output came past the tape's end");
    w.count_event("output came before the pane's tape was live");
    w.count_event();
    EXPECT_EQ(w.numbering->last_event, 3u);
    EXPECT_TRUE(w.numbering->pairs.empty());
    auto got = w.numbering->applied_through(100);
    EXPECT_EQ(std::get<std::string>(got), "output came past the tape's end");
}

TEST(WireCountEvent, TheEventPastTheQueueFails) {
    Wire w(80, 24, true, {});
    w.numbering = Tracked::begin(1, 1, 0, 0);  // one pair already
    for (size_t i = 1; i < Tracked::MAX_PAIRS; ++i) w.count_event();
    EXPECT_EQ(w.numbering->pairs.size(), Tracked::MAX_PAIRS);
    EXPECT_FALSE(w.numbering->failure);
    w.count_event();  // the 16,385th pair would not fit
    EXPECT_TRUE(w.numbering->pairs.empty());
    auto got = w.numbering->applied_through(0);
    EXPECT_EQ(std::get<std::string>(got), "too many numbered events before preparation");
}

TEST(WireWatchers, FindAndPresence) {
    Wire w(80, 24, true, {});
    EXPECT_FALSE(w.has_watchers());
    Watch a;
    a.conn_id = 1;
    a.stream_id = 3;
    a.state = SubState::Paused;
    w.watchers.push_back(a);
    EXPECT_FALSE(w.has_watchers());
    Watch b = a;
    b.stream_id = 4;
    b.state = SubState::Waiting;
    w.watchers.push_back(b);
    EXPECT_TRUE(w.has_watchers());
    ASSERT_NE(w.sub(1, 4), nullptr);
    EXPECT_EQ(w.sub(1, 4)->state, SubState::Waiting);
    EXPECT_EQ(w.sub(2, 4), nullptr);
}

TEST(PaneHandle, AskSnapshotAndRebuildFailure) {
    auto [tx, rx] = make_mailbox();
    Pane p(7, tx, Wire(80, 24, true, {}));
    {
        auto [lock, wire] = p.lock_wire();
        Watch s;
        s.conn_id = 5;
        s.stream_id = 2;
        s.history = 300;
        s.state = SubState::Lagged;
        wire.watchers.push_back(s);
        p.ask_snapshot(wire.watchers.back());
        EXPECT_EQ(wire.watchers.back().state, SubState::NeedsSnapshot);
    }
    auto msg = rx.try_recv();
    ASSERT_TRUE(msg);
    const auto& want = std::get<SnapshotWanted>(*msg);
    EXPECT_EQ(want.conn_id, 5u);
    EXPECT_EQ(want.stream_id, 2u);
    EXPECT_EQ(want.history, 300u);

    EXPECT_FALSE(p.rebuild_failure());
    p.rebuild_failed("first");
    p.rebuild_failed("second");
    EXPECT_EQ(p.rebuild_failure(), "first");
}

}  // namespace
}  // namespace brisel_mux::serve::pane

namespace brisel_mux::serve::pane {
namespace {

// A stand-in for the watcher pump: records who it streamed and answers
// `behind` for every watcher.
struct FakePump {
    bool behind = false;
    std::vector<uint32_t> streamed;
    Pane::SubPump fn() {
        return [this](Watch& w, const tape::Tape&, const std::optional<Exit>&) {
            streamed.push_back(w.stream_id);
            return behind;
        };
    }
};

Watch waiting_at(uint32_t stream, uint64_t offset) {
    Watch s;
    s.conn_id = 1;
    s.stream_id = stream;
    s.history = 50;
    s.state = SubState::Waiting;
    s.wait_offset = offset;
    return s;
}

TEST(PanePump, WaitingWatchersWhenTheTapeBecomesLive) {
    struct Case {
        const char* name;
        bool live;
        uint64_t wait;
        SubState want;
        bool asks;
        bool streamed;
    };
    // The live tape holds [100, 200).
    const Case cases[] = {
        {"behind the start: snapshot", true, 99, SubState::NeedsSnapshot, true, false},
        {"at the start: streams", true, 100, SubState::Streaming, false, true},
        {"at the end: streams", true, 200, SubState::Streaming, false, true},
        {"past the end: still waits", true, 250, SubState::Waiting, false, true},
        {"tape not live: still waits", false, 150, SubState::Waiting, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = make_mailbox();
        Pane p(7, tx, Wire(80, 24, true, {}));
        auto [lock, wire] = p.lock_wire();
        wire = wire_on_100_200(c.live);
        wire.watchers.push_back(waiting_at(3, c.wait));
        FakePump pump;
        p.pump(wire, pump.fn());
        EXPECT_EQ(wire.watchers[0].state, c.want);
        EXPECT_EQ(pump.streamed.size(), c.streamed ? 1u : 0u);
        auto msg = rx.try_recv();
        EXPECT_EQ(msg.has_value(), c.asks);
        if (msg) EXPECT_EQ(std::get<SnapshotWanted>(*msg).history, 50u);
        if (c.want == SubState::Streaming) {
            EXPECT_EQ(wire.tape.offset_of(wire.watchers[0].pos), c.wait);
        }
    }
}

TEST(PanePump, AWatcherThatFellBehindAsksForASnapshot) {
    auto [tx, rx] = make_mailbox();
    Pane p(7, tx, Wire(80, 24, true, {}));
    auto [lock, wire] = p.lock_wire();
    Watch s = waiting_at(4, 0);
    s.state = SubState::Streaming;
    wire.watchers.push_back(s);
    FakePump pump{true, {}};
    EXPECT_TRUE(p.pump_sub(wire.watchers[0], wire.tape, wire.exit, true, pump.fn()));
    EXPECT_EQ(wire.watchers[0].state, SubState::NeedsSnapshot);
    EXPECT_TRUE(std::holds_alternative<SnapshotWanted>(*rx.try_recv()));
}

TEST(PanePump, PumpOneTellsTheActorOnceWhenItAsked) {
    auto [tx, rx] = make_mailbox();
    Pane p(7, tx, Wire(80, 24, true, {}));
    auto [lock, wire] = p.lock_wire();
    wire.watchers_wanted = true;
    Watch paused = waiting_at(1, 0);
    paused.state = SubState::Paused;
    wire.watchers.push_back(paused);
    FakePump pump;
    p.pump_one(wire, 1, 1, pump.fn());
    EXPECT_FALSE(rx.try_recv()) << "only paused watchers: the actor is not told";
    EXPECT_TRUE(wire.watchers_wanted);
    Watch live = waiting_at(2, 0);
    live.state = SubState::Streaming;
    wire.watchers.push_back(live);
    p.pump_one(wire, 1, 2, pump.fn());
    p.pump_one(wire, 1, 2, pump.fn());
    EXPECT_TRUE(std::holds_alternative<WatchersPresent>(*rx.try_recv()));
    EXPECT_FALSE(rx.try_recv());
    EXPECT_FALSE(wire.watchers_wanted);
    EXPECT_EQ(pump.streamed, (std::vector<uint32_t>{1, 2, 2}));
}

}  // namespace
}  // namespace brisel_mux::serve::pane

#include "brisel_mux/serve/out.hpp"

namespace brisel_mux::serve::pane {
namespace {

namespace mw = mux_proto::mw;

// The records queued for the client, decoded.
std::vector<mw::Record> sent_to(out::ConnOut& out, base::MonoTime now) {
    std::vector<mw::Record> records;
    while (auto batch = out.try_batch(now)) {
        for (const mux_proto::Frame& f : out::frames_of(*batch)) {
            auto r = mw::Record::from_frame(f);
            EXPECT_TRUE(r && *r);
            if (r && *r) records.push_back(std::move(**r));
        }
    }
    return records;
}

TEST(PaneDeliver, SnapshotThenStreamingOrLagged) {
    struct Case {
        const char* name;
        SubState state;
        uint64_t snap_at;
        tape::Position made_at;  // the tape position the actor made it at
        bool lagged;
        tape::Position want_pos;
        uint64_t want_history;
    };
    const Case cases[] = {
        {"at the actor's position", SubState::NeedsSnapshot, 200, {1, 0}, false, {1, 0}, 12},
        {"inside the tape", SubState::NeedsSnapshot, 150, {1, 0}, false, {0, 50}, 12},
        {"before the tape's start", SubState::NeedsSnapshot, 50, {1, 0}, true, {}, 12},
        {"history saturates", SubState::NeedsSnapshot, 200, {1, 0}, false, {1, 0}, 1ull << 40},
        {"a streaming watcher is left alone", SubState::Streaming, 200, {1, 0}, false, {}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock clock;
        auto out = out::ConnOut::create(3, clock);
        auto [tx, rx] = make_mailbox();
        Pane p(7, tx, wire_on_100_200(true));
        {
            auto [lock, wire] = p.lock_wire();
            Watch w;
            w.conn_id = 3;
            w.stream_id = 9;
            w.state = c.state;
            w.out = out;
            wire.watchers.push_back(w);
        }
        brisel_vt::serialize::Snapshot snap;
        snap.bytes = {'s', 'c', 'r'};
        snap.fed = c.snap_at;
        snap.history = c.want_history;
        snap.columns = 80;
        snap.lines = 24;
        FakePump pump;
        EXPECT_FALSE(p.deliver(3, 9, snap, c.made_at.seq, c.made_at.skip, pump.fn()));

        auto records = sent_to(*out, clock.now());
        auto [lock, wire] = p.lock_wire();
        const Watch& w = wire.watchers[0];
        if (c.state != SubState::NeedsSnapshot) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(w.snapshots, 0u);
            continue;
        }
        ASSERT_GE(records.size(), 1u);
        const auto& s = std::get<mw::rec::Snapshot>(records[0].value());
        EXPECT_EQ(s.offset, c.snap_at);
        EXPECT_EQ(s.cols, 80);
        EXPECT_EQ(s.rows, 24);
        EXPECT_EQ(s.history, std::min<uint64_t>(c.want_history, 0xFFFF'FFFF));
        EXPECT_EQ(s.data, snap.bytes);
        EXPECT_EQ(w.snapshots, 1u);
        if (c.lagged) {
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(std::get<mw::rec::Lagged>(records[1].value()).resume_at, 200u);
            EXPECT_EQ(w.state, SubState::Lagged);
            EXPECT_EQ(w.lags, 1u);
        } else {
            EXPECT_EQ(w.state, SubState::Streaming);
            EXPECT_EQ(w.pos, c.want_pos);
        }
        EXPECT_EQ(pump.streamed.size(), 1u);
    }
}

TEST(PaneDeliver, AWatcherStillBehindNeedsAnotherSnapshot) {
    base::ManualClock clock;
    auto [tx, rx] = make_mailbox();
    Pane p(7, tx, wire_on_100_200(true));
    {
        auto [lock, wire] = p.lock_wire();
        Watch w;
        w.conn_id = 3;
        w.stream_id = 9;
        wire.watchers.push_back(w);  // its connection is gone: nothing is sent
    }
    brisel_vt::serialize::Snapshot snap;
    snap.fed = 200;
    FakePump pump;
    pump.behind = true;
    EXPECT_TRUE(p.deliver(3, 9, snap, 1, 0, pump.fn()));
    EXPECT_EQ(p.lock_wire().wire.watchers[0].state, SubState::NeedsSnapshot);
    // The actor keeps its request: no second one is sent.
    EXPECT_FALSE(rx.try_recv());
}

}  // namespace
}  // namespace brisel_mux::serve::pane
