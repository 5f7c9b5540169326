#include "brisel_mux/serve/brain.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "brain_fixture.hpp"
#include "brisel_mux/serve/session/session.hpp"
#include "test_support/eventually.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::brain::testing {
namespace {

TEST(KeeperFactsTest, WelcomeGivesItsFactsAndPanes) {
    kp::Welcome welcome;
    welcome.kp = 5;
    welcome.keeper_version = "0.3.5";
    welcome.boot_id = "b-1";
    welcome.keeper_sha = "abc";
    welcome.panes.push_back(kp::PaneRecord{.id = 7});
    auto got = KeeperFacts::from_welcome(kp::Record(welcome));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first.boot_id, "b-1");
    EXPECT_EQ(got->first.version, "0.3.5");
    EXPECT_EQ(got->first.sha, "abc");
    EXPECT_EQ(got->first.kp, 5);
    ASSERT_EQ(got->second.size(), 1u);
    EXPECT_EQ(got->second[0].id, 7u);

    EXPECT_FALSE(KeeperFacts::from_welcome(kp::Record(kp::Output{.pane = 1})));
}

TEST_F(BrainTest, PanesComeInAscendingNumber) {
    EXPECT_TRUE(brain->panes().empty());
    for (uint64_t n : {7, 3, 12}) live_pane(n);
    std::vector<uint64_t> numbers;
    for (const auto& p : brain->panes()) numbers.push_back(p->id());
    EXPECT_EQ(numbers, (std::vector<uint64_t>{3, 7, 12}));
    EXPECT_EQ(brain->pane(7)->id(), 7u);
    EXPECT_FALSE(brain->pane(8));
    EXPECT_FALSE(brain->any_pane(8));
}

TEST_F(BrainTest, StartingUnderAHeldNumberReplacesThePane) {
    auto first = live_pane(5);
    auto second = live_pane(5);
    EXPECT_NE(first, second);
    EXPECT_EQ(brain->pane(5), second);
    EXPECT_EQ(brain->panes().size(), 1u);
}

TEST_F(BrainTest, RevisionStartsAtTheWallClock) {
    const uint64_t now = session::now_ms(clock);
    ASSERT_GT(now, 0u);
    EXPECT_EQ(brain->plane().plane.session().rev, now);
    EXPECT_EQ(brain->keeper().kp, 4);
    EXPECT_EQ(brain->instance(), "test-brain");
}

TEST_F(BrainTest, BinaryShaIsSetOnce) {
    EXPECT_FALSE(brain->binary_sha());
    brain->set_binary_sha("one");
    brain->set_binary_sha("two");
    EXPECT_EQ(brain->binary_sha(), "one");
    EXPECT_FALSE(brain->is_candidate());
    EXPECT_FALSE(brain->superseded());
}

struct OpenTest : BrainTest {
    base::Result<std::shared_ptr<Brain>> open() {
        return Brain::open(sink, BrainOptions{}, KeeperFacts{}, "test-open", "boot", dir.path(),
                           clock);
    }
    test_support::TempDir dir;
};

TEST_F(OpenTest, WritesAFreshIdBookAndReadsItBack) {
    std::string uuid;
    {
        auto opened = open();
        ASSERT_TRUE(opened) << opened.error().message();
        uuid = (*opened)->plane().plane.session().ids.instance_uuid;
        EXPECT_FALSE(uuid.empty());
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "ids.json"));
        EXPECT_TRUE((*opened)->agents().scan_requested.load());
    }
    auto again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->plane().plane.session().ids.instance_uuid, uuid);
}

TEST_F(OpenTest, UnreadableIdBookFailsTheOpen) {
    std::ofstream(dir.path() / "ids.json") << "not json";
    auto opened = open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message().find("is unreadable"), std::string::npos);
}

TEST_F(OpenTest, SessionClockHandsEventsToSubscribers) {
    auto opened = open();
    ASSERT_TRUE(opened);
    auto client = std::make_shared<RecordingClient>(1);
    (*opened)->plane().plane.subscribe(client);
    auto json = base::json::Json::object();
    json["pane_id"] = "p1";
    (*opened)->events().send(control::ControlEvent{"pane.bell", json});
    ASSERT_TRUE(test_support::eventually([&] { return !client->events().empty(); }));
    EXPECT_EQ(client->events()[0].first, "pane.bell");
    EXPECT_EQ(client->events()[0].second, json);
    // Releasing the brain ends its clock; nothing is left running.
}

size_t running_threads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

TEST_F(OpenTest, AReleasedBrainLeavesNoThreadBehind) {
    const size_t before = running_threads();
    {
        auto opened = open();
        ASSERT_TRUE(opened);
        for (uint64_t n : {1, 2, 3}) {
            (*opened)->start_pane(n, pane::Wire(80, 24, true, clock.now()),
                                  actor::StartSized{80, 24}, false);
        }
        (*opened)->pane_exited(2, 0);
        // Two actors and the session clock at least; the exited pane's actor
        // may still be ending.
        EXPECT_GE(running_threads(), before + 3);
    }
    // Actors and the session clock are gone at once; the pools' workers end
    // on their own once their queues close.
    EXPECT_TRUE(test_support::eventually([&] { return running_threads() == before; }))
        << running_threads() << " threads, " << before << " before";
}

TEST_F(BrainTest, AdoptionFetchesEveryPaneAtItsCheckpoint) {
    std::vector<kp::PaneRecord> entries(3);
    entries[0] = kp::PaneRecord{.id = 1,
                                .pid = 101,
                                .cols = 100,
                                .rows = 30,
                                .out_offset = 5000,
                                .ring_start = 1000,
                                .checkpoint_offset = 4000,
                                .answered_through = 4500};
    entries[0].bin_path = "/usr/bin/claude";
    entries[1] = kp::PaneRecord{.id = 2,
                                .pid = 102,
                                .cols = 80,
                                .rows = 24,
                                .out_offset = 10,
                                .ring_start = 0,
                                .checkpoint_offset = 0,
                                .answered_through = 0};
    entries[2] = kp::PaneRecord{.id = 3,
                                .pid = 103,
                                .cols = 80,
                                .rows = 24,
                                .out_offset = 70,
                                .ring_start = 0,
                                .checkpoint_offset = 64,
                                .answered_through = 64};
    entries[2].exited = kp::ExitStatus{.code = 9, .how = 0};
    brain->adopt(entries);

    const auto fetches = sink->of<kp::Fetch>();
    ASSERT_EQ(fetches.size(), 3u);
    EXPECT_EQ(fetches[0].pane, 1u);
    EXPECT_EQ(fetches[0].from_offset, 4000u);
    EXPECT_EQ(fetches[1].pane, 2u);
    EXPECT_EQ(fetches[1].from_offset, 0u);
    EXPECT_EQ(fetches[2].pane, 3u);
    EXPECT_EQ(fetches[2].from_offset, 64u);

    auto one = brain->pane(1);
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->adopted.load());
    EXPECT_EQ(one->pid.load(), 101u);
    EXPECT_FALSE(one->exited.load());
    {
        auto [lock, wire] = one->lock_wire();
        EXPECT_FALSE(wire.live);
        EXPECT_EQ(wire.resume_limit, 5000u);
        EXPECT_EQ(wire.cols, 100);
        EXPECT_EQ(wire.rows, 30);
        EXPECT_FALSE(wire.exit);
    }
    EXPECT_EQ(brain->bin_path(1), "/usr/bin/claude");
    EXPECT_FALSE(brain->bin_path(2));
    EXPECT_EQ(brain->agents().noted(1)->state, 4);
    EXPECT_TRUE(log->contains(
        "pane 1 adopted: output at 5000, ring from 1000, checkpoint at 4000, answered through "
        "4500"));

    // The exited pane was told to the session: it leaves the brain and the
    // keeper lets it go.
    EXPECT_FALSE(brain->pane(3));
    EXPECT_FALSE(brain->agents().noted(3));
    const auto closes = sink->of<kp::Close>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].pane, 3u);
    EXPECT_EQ(closes[0].grace_ms, 0u);
}

}  // namespace
}  // namespace brisel_mux::serve::brain::testing
