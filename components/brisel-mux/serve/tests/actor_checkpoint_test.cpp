#include <gtest/gtest.h>

#include "actor_fixture.hpp"

namespace brisel_mux::serve::actor::testing {
namespace {

using base::log::CaptureLogger;
using base::log::ScopedLogger;

size_t count_lines(const CaptureLogger& log, std::string_view fragment) {
    size_t n = 0;
    for (const auto& line : log.lines()) n += line.message.find(fragment) != std::string::npos;
    return n;
}

TEST(ActorCheckpoint, ParksByAmountAndQuiet) {
    struct Case {
        const char* name;
        uint64_t bytes;
        std::chrono::milliseconds quiet_before;  // no park yet at this quiet time
        std::chrono::milliseconds quiet_after;   // parked by this one
    };
    const Case cases[] = {
        {"2 MiB in one burst parks at once", 2 << 20, 0ms, 0ms},
        {"1 MiB parks at the next periodic work", 1 << 20, 0ms, 0ms},
        {"10 bytes park after 5 s of quiet", 10, 4999ms, 5000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActorHarness h(StartSized{80, 24});
        if (c.bytes == (2u << 20)) {
            // At once: inside the apply, before any periodic work.
            tape::EntryRef e;
            {
                auto locked = h.pane->lock_wire();
                e = std::get<tape::Appended>(
                        locked.wire.tape.push_data(0, 0, 0, base::Bytes(c.bytes, 'x')))
                        .entry;
            }
            h.actor->handle(pane::NewEntry{e});
        } else {
            h.output(std::string(c.bytes, 'x'));
            if (c.quiet_before > 0ms) {
                h.advance(c.quiet_before);
                EXPECT_TRUE(h.sink->of<kp::Park>().empty());
                h.advance(c.quiet_after - c.quiet_before);
            }
        }
        auto parks = h.sink->of<kp::Park>();
        ASSERT_EQ(parks.size(), 1u);
        EXPECT_EQ(parks[0].pane, PANE);
        EXPECT_EQ(parks[0].offset, c.bytes);
        EXPECT_FALSE(parks[0].compact);
        EXPECT_TRUE(checkpoint::hidden_state(parks[0].blob).has_value());
        EXPECT_EQ(h.actor->bytes_since_checkpoint(), 0u);
        EXPECT_EQ(h.pane->counters.checkpoints.load(), 1u);
    }
}

TEST(ActorCheckpoint, AFailedFullCheckpointSkipsTheNextFifteenAtThatSize) {
    auto log = std::make_shared<CaptureLogger>();
    ScopedLogger scoped(log);
    int tries = 0;
    Hooks hooks;
    hooks.take_checkpoint = [&](const VtTerm&) -> base::Result<brisel_vt::term::TermCheckpoint> {
        ++tries;
        return base::fail(base::Error::other("the hidden state is over its budget"));
    };
    ActorHarness h(StartSized{80, 24}, {}, hooks);
    h.output("text");

    for (int park = 1; park <= 16; ++park) {
        SCOPED_TRACE(park);
        ASSERT_TRUE(h.actor->checkpoint_now(false).sent);
        EXPECT_EQ(tries, 1);
    }
    ASSERT_TRUE(h.actor->checkpoint_now(false).sent);  // the 16th after the failure
    EXPECT_EQ(tries, 2);

    // Escape-only parks carry no typed section.
    auto parks = h.sink->of<kp::Park>();
    ASSERT_EQ(parks.size(), 17u);
    EXPECT_FALSE(checkpoint::hidden_state(parks[0].blob).has_value());
    EXPECT_TRUE(checkpoint::approximated(parks[0].blob));
    EXPECT_EQ(h.pane->counters.escape_only_checkpoints.load(), 17u);
    EXPECT_EQ(count_lines(*log,
                          "pane 7: checkpoint parked without its typed section: the hidden "
                          "state is over its budget (80x24); a brain started again"),
              1u);

    // Another size tries the full checkpoint at once, and logs once more.
    tape::EntryRef mark;
    {
        auto locked = h.pane->lock_wire();
        mark = locked.wire.tape.push_mark(tape::ResizeMark{2, 100, 30});
    }
    h.actor->handle(pane::NewEntry{mark});
    ASSERT_TRUE(h.actor->checkpoint_now(false).sent);
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(count_lines(*log, "(100x30)"), 1u);
}

TEST(ActorCheckpoint, ParkSyncRequestsWaitForTheKeepersAnswer) {
    struct Case {
        const char* name;
        std::vector<pane::ParkAnswer> answers;  // request 1 is the park's
        int want_calls;
    };
    const Case cases[] = {
        {"taken", {{1, true}}, 1},
        {"not taken", {{1, false}}, 0},
        {"another number changes nothing", {{2, true}}, 0},
        {"another number, then the right one", {{2, true}, {1, true}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hooks hooks;
        hooks.keeper_takes_park_sync = true;
        ActorHarness h(StartSized{80, 24}, {}, hooks);
        h.output("abc");
        int calls = 0;
        h.step(pane::CheckpointAsk{[&] { ++calls; }});
        auto syncs = h.sink->of<kp::ParkSync>();
        ASSERT_EQ(syncs.size(), 1u);
        EXPECT_EQ(syncs[0].request, 1u);
        EXPECT_EQ(syncs[0].offset, 3u);
        EXPECT_EQ(h.actor->pending_park(), std::optional<uint64_t>(1));
        for (const pane::ParkAnswer& a : c.answers) h.step(a);
        EXPECT_EQ(calls, c.want_calls);
    }
}

TEST(ActorCheckpoint, WithoutParkSyncARequestIsAnsweredOnceParked) {
    ActorHarness h(StartSized{80, 24});
    h.output("abc");
    int calls = 0;
    h.step(pane::CheckpointAsk{[&] { ++calls; }});
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(h.sink->of<kp::Park>().size(), 1u);
    EXPECT_EQ(h.actor->checkpoint_requests(), 0u);
}

struct Compacted : ::testing::Test {
    Compacted() : h(StartSized{80, 24}, tuning()) {}
    static ActorTuning tuning() {
        ActorTuning t;
        t.compact_after = 200ms;
        return t;
    }
    std::shared_ptr<CaptureLogger> log = std::make_shared<CaptureLogger>();
    ScopedLogger scoped{log};
    ActorHarness h;
};

TEST_F(Compacted, AnUnwatchedQuietPaneParksAndDropsItsTerminal) {
    h.output("hello");
    h.advance(199ms);
    EXPECT_NE(h.actor->term(), nullptr);
    h.advance(1ms);
    auto parks = h.sink->of<kp::Park>();
    ASSERT_EQ(parks.size(), 1u);
    EXPECT_TRUE(parks[0].compact);
    EXPECT_EQ(parks[0].offset, 5u);
    EXPECT_EQ(h.actor->term(), nullptr);
    EXPECT_EQ(h.actor->parked_at(), std::optional<uint64_t>(5));
    EXPECT_TRUE(h.pane->compacted.load());
    EXPECT_EQ(h.pane->counters.compactions.load(), 1u);
    EXPECT_TRUE(log->contains(
        "pane 7: compacted at offset 5: checkpoint parked, terminal and tape dropped"));
    auto locked = h.pane->lock_wire();
    EXPECT_TRUE(locked.wire.tape.empty());
    EXPECT_EQ(locked.wire.tape.end(), 5u);
}

TEST_F(Compacted, NewOutputIsStashedFetchedOnceAndAppliedAfterTheRebuild) {
    h.output("hello");
    h.advance(200ms);
    ASSERT_EQ(h.actor->term(), nullptr);
    const base::Bytes parked = h.sink->of<kp::Park>().at(0).blob;

    h.output(" wor");
    h.output("ld");
    EXPECT_EQ(h.actor->stashed_entries(), 2u);
    auto fetches = h.sink->of<kp::Fetch>();
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].from_offset, 5u);

    h.step(pane::Rebuild{parked, 5, 5, 80, 24});
    ASSERT_NE(h.actor->term(), nullptr);
    EXPECT_EQ(h.actor->term()->fed(), 11u);
    EXPECT_EQ(h.actor->stashed_entries(), 0u);
    EXPECT_FALSE(h.pane->compacted.load());
    EXPECT_EQ(h.actor->parked_at(), std::nullopt);
    EXPECT_EQ(h.pane->counters.rebuilds.load(), 1u);
    EXPECT_TRUE(log->contains("pane 7: terminal rebuilt at offset 11 in "));
    VtTerm want(1000, 80, 24);
    (void)want.feed("hello world");
    EXPECT_EQ(h.actor->term()->checksum(), want.checksum());
}

TEST_F(Compacted, AStreamingWatcherKeepsThePaneUntilItPauses) {
    h.watch(pane::SubState::Streaming);
    h.output("hello");
    h.advance(200ms);
    EXPECT_NE(h.actor->term(), nullptr);
    EXPECT_EQ(h.actor->compaction_deadline(), std::nullopt);
    h.set_watchers(pane::SubState::Paused);
    h.step(pane::Touch{});
    h.advance(200ms);
    EXPECT_EQ(h.actor->term(), nullptr);
    EXPECT_TRUE(log->contains("compacted at offset 5"));
}

TEST_F(Compacted, AParkedCheckpointThatIsCurrentAnswersARequestAtOnce) {
    h.output("hello");
    h.advance(200ms);
    ASSERT_EQ(h.actor->term(), nullptr);
    int calls = 0;
    h.step(pane::CheckpointAsk{[&] { ++calls; }});
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(h.sink->of<kp::Fetch>().empty());
}

TEST(ActorCompaction, OnlyAnExactFullCheckpointCompacts) {
    struct Case {
        const char* name;
        bool fails;  // otherwise it lists an approximation
    };
    for (const Case c :
         {Case{"the full checkpoint fails", true}, Case{"it lists what it approximated", false}}) {
        SCOPED_TRACE(c.name);
        Hooks hooks;
        hooks.take_checkpoint =
            [&](const VtTerm& t) -> base::Result<brisel_vt::term::TermCheckpoint> {
            if (c.fails) return base::fail(base::Error::other("over budget"));
            auto ck = t.checkpoint();
            ck->snapshot.approximations.push_back(brisel_vt::serialize::Approximation{1, 0, 0, 3});
            return ck;
        };
        ActorTuning tuning;
        tuning.compact_after = 200ms;
        ActorHarness h(StartSized{80, 24}, tuning, hooks);
        h.output("hello");
        h.advance(200ms);
        EXPECT_NE(h.actor->term(), nullptr);
        EXPECT_TRUE(h.sink->of<kp::Park>().empty());
        EXPECT_EQ(h.actor->compaction_deadline(), h.clock.now() + 200ms);
        EXPECT_EQ(h.pane->counters.compactions.load(), 0u);
    }
}

TEST(ActorRebuild, FromTheKeepersCheckpoint) {
    struct Case {
        const char* name;
        base::Bytes blob;
        uint64_t offset;
        uint64_t ring_start;
        uint64_t want_fed;
        std::string_view want_log;
    };
    const base::Bytes screen = blob_of("one\r\ntwo\x1b[1;31mred");
    base::Bytes bad_hidden = screen;
    const size_t hidden_at = screen.size() - checkpoint::hidden_state(screen)->size();
    std::fill(bad_hidden.begin() + static_cast<ptrdiff_t>(hidden_at), bad_hidden.end(), '!');
    const Case cases[] = {
        {"a full checkpoint", screen, 20, 20, 20, ""},
        {"ring lost bytes after the checkpoint", screen, 20, 35, 35,
         "pane 7: the keeper's ring lost 15 bytes after its checkpoint; the terminal skips them"},
        {"unreadable hidden state", bad_hidden, 20, 20, 20,
         "pane 7: hidden checkpoint state is unreadable: "},
        {"unreadable blob", base::Bytes{'n', 'o', 'p', 'e'}, 10, 12, 12,
         "pane 7: no checkpoint this brain can read, and the ring starts at 12; the terminal "
         "starts blank there"},
        {"nothing parked yet", {}, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<CaptureLogger>();
        ScopedLogger scoped(log);
        ActorHarness h(StartUnbuilt{c.offset});
        h.step(pane::Rebuild{c.blob, c.offset, c.ring_start, 80, 24});
        ASSERT_NE(h.actor->term(), nullptr);
        EXPECT_EQ(h.actor->term()->fed(), c.want_fed);
        EXPECT_EQ(h.pane->term_offset(), c.want_fed);
        EXPECT_EQ(h.actor->fetch_asked_at(), std::nullopt);
        if (!c.want_log.empty()) EXPECT_TRUE(log->contains(c.want_log));
        EXPECT_TRUE(log->contains("terminal rebuilt at offset"));
    }
}

TEST(ActorRebuild, ARoundTripRestoresTheScreen) {
    const std::string_view bytes = "\x1b[?1049h\x1b[2;5Hmid\x1b[?25l\x1b]2;title\x07";
    VtTerm source(1000, 80, 24);
    (void)source.feed(bytes);
    ActorHarness h(StartUnbuilt{bytes.size()});
    h.step(pane::Rebuild{blob_of(bytes), bytes.size(), 0, 80, 24});
    ASSERT_NE(h.actor->term(), nullptr);
    EXPECT_EQ(h.actor->term()->checksum(), source.checksum());
    EXPECT_EQ(h.actor->settled_reported(), bytes.size());
}

TEST(ActorRebuild, ASecondRebuildLeavesTheTerminalAlone) {
    ActorHarness h(StartUnbuilt{0});
    h.step(pane::Rebuild{blob_of("first"), 5, 5, 80, 24});
    h.step(pane::Rebuild{blob_of("second!"), 7, 7, 80, 24});
    EXPECT_EQ(h.actor->term()->fed(), 5u);
    EXPECT_EQ(h.pane->counters.rebuilds.load(), 1u);
}

TEST(ActorRebuild, ReplayedQueriesTheKeeperHadAnswersForAreNotAnsweredAgain) {
    // Adopted at 7: the ring from 0 holds queries answered by the last brain.
    ActorHarness h(StartUnbuilt{7});
    h.pane->lock_wire().wire.tape.reset(0);
    h.step(pane::Rebuild{{}, 0, 0, 80, 24});
    h.output("\x1b[6n\x1b[c");
    EXPECT_TRUE(h.sink->of<kp::Reply>().empty());
    h.output("\x1b[6n");
    EXPECT_EQ(h.sink->of<kp::Reply>().size(), 1u);
}

}  // namespace
}  // namespace brisel_mux::serve::actor::testing
