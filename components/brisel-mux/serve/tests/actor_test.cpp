#include "brisel_mux/serve/actor.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "actor_fixture.hpp"
#include "brisel_mux/serve/out.hpp"

namespace brisel_mux::serve::actor::testing {
namespace {

uint64_t checksum_of(std::string_view bytes) {
    VtTerm t(1000, 80, 24);
    (void)t.feed(bytes);
    return t.checksum();
}

tape::EntryRef entry_at(uint64_t offset, std::string_view bytes, uint64_t seq) {
    auto e = std::make_shared<tape::TapeEntry>();
    e->payload = tape::Data{base::Bytes(bytes.begin(), bytes.end()), 0, 0};
    e->offset = offset;
    e->seq = seq;
    return e;
}

TEST(ActorApply, OnlyBytesPastTheFedOffsetAreFed) {
    struct Case {
        const char* name;
        uint64_t offset;
        std::string_view bytes;
        uint64_t want_fed;
        std::string_view want_screen;
    };
    const Case cases[] = {
        {"wholly before", 0, "hel", 5, "hello"},
        {"ends at the fed offset", 2, "llo", 5, "hello"},
        {"overlapping", 3, "loXY", 7, "helloXY"},
        {"right after", 5, "XY", 7, "helloXY"},
        {"past a hole", 9, "XY", 11, "helloXY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActorHarness h(StartSized{80, 24});
        h.output("hello");
        h.step(pane::NewEntry{entry_at(c.offset, c.bytes, 1)});
        EXPECT_EQ(h.actor->term()->fed(), c.want_fed);
        EXPECT_EQ(h.pane->term_offset(), c.want_fed);
        EXPECT_EQ(h.actor->term()->checksum(), checksum_of(c.want_screen));
        EXPECT_EQ(h.actor->next_seq(), 2u);
    }
}

TEST(ActorApply, AResizeMarkResizesAndForcesAChecksum) {
    ActorHarness h(StartSized{80, 24});
    h.watch(pane::SubState::Streaming);
    tape::EntryRef mark;
    {
        auto locked = h.pane->lock_wire();
        mark = locked.wire.tape.push_mark(tape::ResizeMark{2, 100, 30});
    }
    h.step(pane::NewEntry{mark});
    EXPECT_EQ(h.actor->term()->terminal().columns(), 100u);
    EXPECT_EQ(h.actor->term()->terminal().screen_lines(), 30u);
    // The forced mark went onto the tape at once, for the watcher.
    auto locked = h.pane->lock_wire();
    ASSERT_EQ(locked.wire.tape.next_seq(), 2u);
    EXPECT_TRUE(std::holds_alternative<tape::ChecksumMark>(locked.wire.tape.at(1)->payload));
    EXPECT_EQ(h.pane->counters.checksums.load(), 1u);
}

TEST(ActorReplies, QueriesAreAnsweredOnceAndSettlingFollows) {
    const std::string_view queries = "\x1b[6n\x1b[c";
    VtTerm reference(1000, 80, 24);
    const auto want = reference.feed(queries);
    ASSERT_TRUE(want.replies);

    ActorHarness h(StartSized{80, 24});
    tape::EntryRef e = h.output(queries);
    auto replies = h.sink->of<kp::Reply>();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].pane, PANE);
    EXPECT_EQ(replies[0].bytes, *want.replies);
    EXPECT_EQ(replies[0].through, queries.size());
    EXPECT_EQ(h.pane->counters.replies.load(), 1u);

    // The same output again (a replay) is not answered again.
    h.step(pane::NewEntry{e});
    EXPECT_EQ(h.sink->of<kp::Reply>().size(), 1u);

    // Plain output: the keeper hears it settled a moment later.
    h.output("prompt$ ");
    EXPECT_TRUE(h.sink->of<kp::Processed>().empty());
    h.advance(99ms);
    EXPECT_TRUE(h.sink->of<kp::Processed>().empty());
    h.advance(1ms);
    auto processed = h.sink->of<kp::Processed>();
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(processed[0].through, queries.size() + 8);
    EXPECT_EQ(h.actor->settled_reported(), queries.size() + 8);
}

TEST(ActorReplies, AnswersHeldByAnUpdateComeWithItsEnd) {
    const std::string_view before = "\x1b[6n\x1b[?2026h";  // the update opens at 12
    const std::string_view held = "\x1b[c";
    ActorHarness h(StartSized{80, 24});
    h.output(std::string(before) + std::string(held));
    auto replies = h.sink->of<kp::Reply>();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].through, before.size());
    EXPECT_EQ(h.actor->next_deadline(), h.clock.now() + VtTerm::SYNC_TIMEOUT);
    h.advance(VtTerm::SYNC_TIMEOUT);
    replies = h.sink->of<kp::Reply>();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].through, before.size() + held.size());
    EXPECT_EQ(h.pane->term_offset(), before.size() + held.size());
}

TEST(ActorReplies, BellsAreCountedAndEventsReachTheHook) {
    std::vector<brisel_vt::term::TermReport> seen;
    Hooks hooks;
    hooks.on_report = [&](uint64_t pane, const brisel_vt::term::TermReport& r) {
        EXPECT_EQ(pane, PANE);
        seen.push_back(r);
    };
    ActorHarness h(StartSized{80, 24}, {}, hooks);
    h.output("\a\x1b]2;build\x07\a");
    EXPECT_EQ(h.pane->counters.bells.load(), 2u);
    const brisel_vt::term::TermReport title = brisel_vt::term::report::Title{"build"};
    EXPECT_NE(std::find(seen.begin(), seen.end(), title), seen.end());
}

TEST(ActorLooks, ALookRunsWithTheTerminalOrWaitsForIt) {
    struct Case {
        const char* name;
        bool compacted;  // false: an adopted pane whose terminal is on its way
    };
    for (const Case c : {Case{"adopted", false}, Case{"compacted", true}}) {
        SCOPED_TRACE(c.name);
        ActorTuning tuning;
        tuning.compact_after = 200ms;
        ActorHarness h(c.compacted ? Start{StartSized{80, 24}} : Start{StartUnbuilt{0}}, tuning);
        uint64_t at = 0;
        if (c.compacted) {
            h.output("hi");
            h.advance(200ms);
            ASSERT_EQ(h.actor->parked_at(), std::optional<uint64_t>(2));
            at = 2;
        }
        h.sink->clear();
        int runs = 0;
        bool had_term = false;
        auto look = [&] {
            return pane::Look([&](VtTerm* t) {
                ++runs;
                had_term = t != nullptr;
            });
        };
        h.step(pane::LookNow{look()});
        h.step(pane::LookNow{look()});
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(h.actor->waiting_looks(), 2u);
        // A compacted pane asks the keeper once; an adopted one was asked for
        // by the brain already.
        auto fetches = h.sink->of<kp::Fetch>();
        ASSERT_EQ(fetches.size(), c.compacted ? 1u : 0u);
        if (c.compacted) EXPECT_EQ(fetches[0].from_offset, at);

        h.step(pane::Rebuild{blob_of(c.compacted ? "hi" : ""), at, at, 80, 24});
        EXPECT_EQ(runs, 2);
        EXPECT_TRUE(had_term);
        h.step(pane::LookNow{look()});
        EXPECT_EQ(runs, 3);
    }
}

TEST(ActorLooks, SettledAndTimedLooksRunWhenDue) {
    ActorHarness h(StartSized{80, 24});
    h.output("x");
    int settled = 0, timed = 0;
    h.step(pane::LookSettled{h.clock.now() + 5s, pane::Look([&](VtTerm*) { ++settled; })});
    h.step(pane::LookAt{h.clock.now() + 300ms, pane::Look([&](VtTerm*) { ++timed; })});
    EXPECT_EQ(h.actor->next_deadline(), h.clock.now() + 100ms);  // the first checksum time
    h.advance(199ms);
    EXPECT_EQ(settled, 0);
    h.advance(1ms);  // 200 ms of quiet
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(timed, 0);
    h.advance(100ms);
    EXPECT_EQ(timed, 1);
}

TEST(ActorLooks, StopAnswersWaitingLooksWithNothing) {
    ActorHarness h(StartUnbuilt{0});
    int runs = 0;
    bool had_term = true;
    h.step(pane::LookNow{pane::Look([&](VtTerm* t) {
        ++runs;
        had_term = t != nullptr;
    })});
    EXPECT_EQ(runs, 0);
    h.actor->handle(pane::Stop{});
    EXPECT_TRUE(h.actor->ended());
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(had_term);
}

TEST(ActorSnapshots, AskingTwiceForOneStreamKeepsOneRequest) {
    ActorHarness h(StartUnbuilt{0});
    h.step(pane::SnapshotWanted{1, 2, 100});
    h.step(pane::SnapshotWanted{1, 2, 50});
    h.step(pane::SnapshotWanted{1, 3, 50});
    EXPECT_EQ(h.actor->snapshot_requests(), 2u);
}

TEST(ActorSnapshots, AWatcherGetsItsSnapshotAndStreamsFromThere) {
    base::ManualClock out_clock;
    auto out = out::ConnOut::create(1, out_clock);
    int pumped = 0;
    Hooks hooks;
    hooks.sub_pump = [&](pane::Watch&, const tape::Tape&, const std::optional<pane::Exit>&) {
        ++pumped;
        return false;
    };
    ActorHarness h(StartSized{80, 24}, {}, hooks);
    h.output("hello");
    {
        auto locked = h.pane->lock_wire();
        pane::Watch w;
        w.conn_id = 1;
        w.stream_id = 2;
        w.history = 5000;
        w.out = out;
        locked.wire.watchers.push_back(w);
    }
    h.step(pane::SnapshotWanted{1, 2, 5000});
    EXPECT_EQ(h.actor->snapshot_requests(), 0u);
    EXPECT_EQ(pumped, 1);
    {
        auto locked = h.pane->lock_wire();
        const pane::Watch& w = locked.wire.watchers[0];
        EXPECT_EQ(w.state, pane::SubState::Streaming);
        EXPECT_EQ(w.pos, (tape::Position{1, 0}));
        EXPECT_EQ(w.snapshots, 1u);
    }
    auto batch = out->try_batch(out_clock.now());
    ASSERT_TRUE(batch);
    auto frames = out::frames_of(*batch);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].stream, 2u);
    auto rec = mux_proto::mw::Record::from_frame(frames[0]);
    ASSERT_TRUE(rec && *rec);
    const auto* snap = (*rec)->get_if<mux_proto::mw::rec::Snapshot>();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->offset, 5u);
    EXPECT_EQ(snap->cols, 80);
    EXPECT_EQ(snap->rows, 24);
}

TEST(ActorClosing, AClosingActorWithAWatcherKeepsRunning) {
    ActorHarness h(StartSized{80, 24});
    h.watch(pane::SubState::Streaming);
    h.step(pane::Close{});
    EXPECT_FALSE(h.actor->ended());
    ASSERT_TRUE(h.actor->next_deadline());
    EXPECT_LE(*h.actor->next_deadline(), h.clock.now() + 1s);
    h.advance(1s);
    EXPECT_FALSE(h.actor->ended());
    h.set_watchers(pane::SubState::Paused);
    h.advance(1s);
    EXPECT_TRUE(h.actor->ended());
}

TEST(ActorClosing, AClosingActorAwaitingItsTerminalWaitsUnderFiveSecondsForLooks) {
    ActorHarness h(StartUnbuilt{0});
    int runs = 0;
    h.step(pane::LookNow{pane::Look([&](VtTerm*) { ++runs; })});
    h.step(pane::Close{});
    h.advance(4999ms);
    EXPECT_FALSE(h.actor->ended());
    h.advance(1ms);
    EXPECT_TRUE(h.actor->ended());
    EXPECT_EQ(runs, 1);
}

TEST(ActorIdle, AQuietCaughtUpTapeShrinks) {
    ActorHarness h(StartSized{80, 24});
    h.watch(pane::SubState::Paused);
    for (int i = 0; i < 10; ++i) h.output(std::string(10'000, 'x'));
    h.advance(999ms);
    EXPECT_EQ(h.pane->lock_wire().wire.tape.bytes(), 100'000u);
    h.advance(1ms);
    // Whole entries go while at least 64 KiB stay.
    EXPECT_EQ(h.pane->lock_wire().wire.tape.bytes(), 70'000u);
}

TEST(ActorChecksums, MarksAfterQuietWhileWatched) {
    ActorHarness h(StartSized{80, 24});
    h.watch(pane::SubState::Streaming);
    h.output("abc");
    h.advance(99ms);
    EXPECT_EQ(h.pane->counters.checksums.load(), 0u);
    h.advance(1ms);
    EXPECT_EQ(h.pane->counters.checksums.load(), 1u);
    h.advance(900ms);
    EXPECT_EQ(h.pane->counters.checksums.load(), 2u);
    auto locked = h.pane->lock_wire();
    const auto* mark = std::get_if<tape::ChecksumMark>(&locked.wire.tape.at(2)->payload);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->hash, checksum_of("abc"));
    EXPECT_EQ(h.actor->next_seq(), 3u);
}

TEST(ActorChecksums, UnwatchedPaneOwesItsForcedMarkToTheNextWatcher) {
    ActorHarness h(StartSized{80, 24});
    tape::EntryRef mark;
    {
        auto locked = h.pane->lock_wire();
        mark = locked.wire.tape.push_mark(tape::ResizeMark{2, 100, 30});
    }
    h.step(pane::NewEntry{mark});
    EXPECT_EQ(h.pane->counters.checksums.load(), 0u);
    EXPECT_TRUE(h.pane->lock_wire().wire.watchers_wanted);
}

TEST(ActorRun, RunsOnItsThreadUntilStop) {
    base::ManualClock clock;
    auto sink = std::make_shared<RecordingSink>();
    auto [tx, rx] = pane::make_mailbox();
    auto pane = std::make_shared<pane::Pane>(PANE, tx, pane::Wire(80, 24, true, clock.now()));
    Actor actor(pane, sink, {}, StartSized{80, 24}, brisel_vt::term::Palette::default_palette(), {},
                clock);
    std::thread thread([&actor, rx = std::move(rx)]() mutable { actor.run(std::move(rx)); });

    std::promise<uint64_t> fed;
    {
        auto locked = pane->lock_wire();
        auto pushed = locked.wire.tape.push_data(0, 0, 0, base::Bytes{'h', 'i'});
        pane->tell(pane::NewEntry{std::get<tape::Appended>(pushed).entry});
    }
    pane->tell(pane::LookNow{pane::Look([&](VtTerm* t) { fed.set_value(t ? t->fed() : 0); })});
    EXPECT_EQ(fed.get_future().get(), 2u);

    std::promise<bool> after_stop;
    pane->tell(pane::Stop{});
    thread.join();
    EXPECT_TRUE(actor.ended());
    // Mail after the end is let go; a look answers with nothing.
    pane->tell(pane::LookNow{pane::Look([&](VtTerm* t) { after_stop.set_value(t != nullptr); })});
    EXPECT_FALSE(after_stop.get_future().get());
}

}  // namespace
}  // namespace brisel_mux::serve::actor::testing
