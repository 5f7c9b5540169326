// Adoption: the panes a keeper holds when the brain attaches get their
// terminals back from the keeper's parked checkpoints and rings.
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/brain_e2e.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

TEST(BrainAdoption, FetchesEachPaneOnceAtItsCheckpoint) {
    Script script;
    script.welcome.panes = {pane_record(1, 300, 100, 0), pane_record(2, 40, 0, 0),
                            pane_record(3, 20, 20, 0, 7)};
    script.panes[1] = PaneStore{100, checkpoint_of(std::string(100, 'a')), 0,
                                bytes_of(std::string(100, 'a') + std::string(200, 'b'))};
    script.panes[2] = PaneStore{0, checkpoint_of(""), 0, bytes_of(std::string(40, 'c'))};
    script.panes[3] =
        PaneStore{20, checkpoint_of(std::string(20, 'd')), 0, bytes_of(std::string(20, 'd'))};
    FakeKeeper keeper(script);
    ASSERT_TRUE(keeper.start_brain());
    ASSERT_TRUE(keeper.wait_until([](const Records& r) {
        int fetches = 0;
        for (const auto& x : r) fetches += x.get<kp::Fetch>() != nullptr;
        return fetches >= 3;
    })) << keeper.text();
    for (uint64_t pane : {1, 2}) EXPECT_TRUE(rebuilt(keeper, pane)) << keeper.text();
    EXPECT_TRUE(processed(keeper, 1, 300)) << keeper.text();
    EXPECT_TRUE(processed(keeper, 2, 40)) << keeper.text();

    std::map<uint64_t, std::vector<uint64_t>> asked;
    for (const auto& f : keeper.all<kp::Fetch>()) asked[f.pane].push_back(f.from_offset);
    EXPECT_EQ(asked, (std::map<uint64_t, std::vector<uint64_t>>{{1, {100}}, {2, {0}}, {3, {20}}}));
}

TEST(BrainAdoption, TheRebuiltTerminalHoldsCheckpointThenRing) {
    // The checkpoint holds "abc", the ring adds "de"; the cursor query that
    // follows is answered from column 6.
    Script script;
    script.welcome.panes = {pane_record(1, 5, 3, 0)};
    script.panes[1] = PaneStore{3, checkpoint_of("abc"), 0, bytes_of("abcde")};
    FakeKeeper keeper(script);
    start_and_adopt(keeper, 1);
    EXPECT_TRUE(keeper.wait_text("pane 1: terminal rebuilt at offset 3")) << keeper.text();
    ASSERT_TRUE(keeper.output(1, "\x1b[6n"));
    auto reply = keeper.wait_for<kp::Reply>();
    ASSERT_TRUE(reply) << keeper.text();
    EXPECT_EQ(text_of(reply->bytes), "\x1b[1;6R");
    EXPECT_EQ(reply->through, 9u);
}

TEST(BrainAdoption, OutputBeforeTheFetchIsAnsweredComesBackInTheReplay) {
    Script script;
    script.answer_fetch = false;
    script.welcome.panes = {pane_record(1, 3, 0, 0)};
    script.panes[1] = PaneStore{0, checkpoint_of(""), 0, bytes_of("abc")};
    FakeKeeper keeper(script);
    ASSERT_TRUE(keeper.start_brain());
    auto fetch = keeper.wait_for<kp::Fetch>();
    ASSERT_TRUE(fetch) << keeper.text();
    // Live output first; the keeper's answer replays its ring, which holds
    // that output too.
    ASSERT_TRUE(keeper.output(1, "\x1b[6n"));
    keeper.answer(*fetch);
    ASSERT_TRUE(processed(keeper, 1, 7)) << keeper.text();
    const auto answered = replies(keeper, 1);
    ASSERT_EQ(answered.size(), 1u) << keeper.text();
    EXPECT_EQ(text_of(answered[0].bytes), "\x1b[1;4R");
    EXPECT_EQ(answered[0].through, 7u);
}

TEST(BrainAdoption, ACheckpointBelowTheRingsStartLogsTheLostBytes) {
    Script script;
    script.welcome.panes = {pane_record(1, 60, 10, 50)};
    script.panes[1] =
        PaneStore{10, checkpoint_of(std::string(10, 'a')), 50, bytes_of(std::string(10, 'z'))};
    FakeKeeper keeper(script);
    ASSERT_TRUE(keeper.start_brain());
    EXPECT_TRUE(keeper.wait_text(
        "pane 1: the keeper's ring lost 40 bytes after its checkpoint; the terminal skips them"))
        << keeper.text();
    EXPECT_TRUE(processed(keeper, 1, 60)) << keeper.text();
}

}  // namespace
}  // namespace brisel_mux::serve::testing
