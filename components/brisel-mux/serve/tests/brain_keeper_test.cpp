#include <gtest/gtest.h>

#include "brain_fixture.hpp"
#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::brain::testing {
namespace {

TEST_F(BrainTest, RecordsThatEndTheBrain) {
    struct Case {
        kp::Record record;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {kp::Welcome{}, "the keeper sent kind 0x41, which only a brain sends or only comes first"},
        {kp::Fetch{1, 0}, fmt::format("the keeper sent kind {:#04x}, which only a brain sends or "
                                      "only comes first",
                                      kp::Record(kp::Fetch{}).kind())},
        {kp::Hello{}, "the keeper sent kind 0x01, which only a brain sends or only comes first"},
        {kp::Refused{"another brain"}, "the keeper refused: another brain"},
        {kp::Committed{}, std::nullopt},
        {kp::Pong{7}, std::nullopt},
        {kp::Bound{}, std::nullopt},
        {kp::HandoffState{}, std::nullopt},
        {kp::Superseded{}, std::nullopt},
        {kp::Parked{.pane = 9, .request = 1, .accepted = true}, std::nullopt},
        {kp::InputAck{.pane = 9}, std::nullopt},
        {kp::Checkpoint{.pane = 9}, std::nullopt},
        {kp::QueryResult{.pane = 9}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.record.name()));
        EXPECT_EQ(brain->on_keeper(c.record), c.error);
    }
    EXPECT_TRUE(log->contains("a Committed this brain did not ask for"));
}

TEST_F(BrainTest, AnInputAckReachesEveryStreamOfItsClient) {
    auto pane = live_pane(3);
    {
        auto [lock, wire] = pane->lock_wire();
        wire.watchers.push_back(pane::Watch{.conn_id = 1, .stream_id = 1, .client = 77});
        wire.watchers.push_back(pane::Watch{.conn_id = 2, .stream_id = 1, .client = 88});
        wire.watchers.push_back(pane::Watch{.conn_id = 1, .stream_id = 3, .client = 77});
    }
    std::vector<std::string> acks;
    WatchRoutes routes;
    routes.input_ack = [&](const pane::Watch& w, uint64_t seq, uint64_t after) {
        acks.push_back(fmt::format("{}/{} {} {}", w.conn_id, w.stream_id, seq, after));
    };
    brain->set_watch_routes(std::move(routes));
    EXPECT_FALSE(brain->on_keeper(
        kp::InputAck{.pane = 3, .client = 77, .input_seq = 5, .in_offset_after = 40}));
    EXPECT_EQ(acks, (std::vector<std::string>{"1/1 5 40", "1/3 5 40"}));
}

TEST_F(BrainTest, QueryResultsAnswerTheOldestWaitersInOrder) {
    live_pane(2);
    std::vector<std::string> got;
    auto waiter = [&](std::string name) {
        return [&got, name](std::vector<uint64_t> v) {
            got.push_back(name + ":" + fmt::format("{}", fmt::join(v, ",")));
        };
    };
    brain->ask_keeper(2, kp::Question::Pids, waiter("first"));
    brain->ask_keeper(2, kp::Question::FgPgid, waiter("other"));
    brain->ask_keeper(2, kp::Question::Pids, waiter("second"));
    ASSERT_EQ(sink->of<kp::Query>().size(), 3u);

    EXPECT_FALSE(brain->on_keeper(kp::QueryResult{2, kp::Question::Pids, {10, 11}}));
    EXPECT_FALSE(brain->on_keeper(kp::QueryResult{2, kp::Question::Pids, {12}}));
    EXPECT_FALSE(brain->on_keeper(kp::QueryResult{2, kp::Question::Pids, {13}}));  // no waiter
    EXPECT_EQ(got, (std::vector<std::string>{"first:10,11", "second:12"}));
}

TEST_F(BrainTest, ACheckpointSeedsThePaneOnce) {
    struct Case {
        std::string name;
        bool skip;
        uint64_t offset, ring_start;
        bool seeded;
        uint64_t tape_start;
    };
    const std::vector<Case> cases = {
        {"skipped", true, 4000, 1000, false, 0},
        {"ring beyond the offset", false, 100, 300, true, 300},
        {"at its offset", false, 4000, 1000, true, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane::Wire wire(80, 24, false, clock.now());
        wire.skip_next_checkpoint = c.skip;
        auto pane = brain->start_pane(6, std::move(wire), actor::StartUnbuilt{0}, true);
        EXPECT_FALSE(brain->on_keeper(
            kp::Checkpoint{.pane = 6, .offset = c.offset, .blob = {}, .ring_start = c.ring_start}));
        auto [lock, wire_now] = pane->lock_wire();
        EXPECT_EQ(wire_now.seeded, c.seeded);
        EXPECT_EQ(wire_now.live, c.seeded);
        EXPECT_EQ(wire_now.tape.start(), c.tape_start);
        EXPECT_FALSE(wire_now.skip_next_checkpoint);
    }
    // A later checkpoint goes to the actor and leaves the tape alone.
    auto pane = brain->pane(6);
    EXPECT_FALSE(brain->on_keeper(kp::Checkpoint{.pane = 6, .offset = 50, .ring_start = 0}));
    {
        auto [lock, wire] = pane->lock_wire();
        EXPECT_TRUE(wire.seeded);
        EXPECT_EQ(wire.tape.start(), 4000u);
    }
    // Output replayed from the checkpoint's offset now lands on the tape.
    EXPECT_FALSE(brain->on_keeper(kp::Output{.pane = 6, .offset = 4000, .bytes = {'a', 'b'}}));
    EXPECT_EQ(pane->output_end.load(), 4002u);
}

struct PaneExitTest : BrainTest {
    // A Space with one tab holding p5 (keeper number 5) and p6 split
    // beside it; the view is published before the client subscribes.
    PaneExitTest() {
        auto ref = brain->plane();
        auto& s = ref.plane.session();
        const auto space = s.add_space(std::nullopt, std::nullopt).value();
        const auto tab =
            s.add_tab(space, std::nullopt, session::PaneRec("p5", "", 5, session::PaneKind::Shell))
                .value();
        EXPECT_TRUE(s.add_split("p5", session::Dir::Right, 0.5f,
                                session::PaneRec("p6", tab, 6, session::PaneKind::Shell)));
        ref.plane.commit();
        ref.plane.subscribe(client);
    }
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>(1);
};

TEST_F(PaneExitTest, APaneInTheSessionLeavesWithOneDelta) {
    live_pane(5);
    brain->pane_exited(5, -3);
    const auto events = client->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "session.delta");
    const auto& ops = events[0].second["ops"];
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops.back().dump(), R"({"op":"pane_exited","pane_id":"p5","code":-3})");
    EXPECT_FALSE(brain->plane().plane.session().pane_of_keeper(5));
    EXPECT_FALSE(brain->pane(5));
    const auto closes = sink->of<kp::Close>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].pane, 5u);
    EXPECT_EQ(closes[0].grace_ms, 0u);

    // A second report finds the pane nowhere: no delta, one more Close.
    brain->pane_exited(5, -3);
    EXPECT_EQ(client->events().size(), 1u);
    EXPECT_EQ(sink->of<kp::Close>().size(), 2u);
}

}  // namespace
}  // namespace brisel_mux::serve::brain::testing
