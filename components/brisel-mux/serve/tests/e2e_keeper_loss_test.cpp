// A brain ends with its keeper: when the link closes, when the keeper's
// process is gone while the link stays open, and when nothing needs it.
#include <string>

#include <gtest/gtest.h>

#include "support/brain_e2e.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

TEST(BrainKeeperLoss, TheLinkClosing) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1);
    keeper.close_link();
    EXPECT_EQ(keeper.wait_exit(), 1);
    EXPECT_TRUE(keeper.wait_text("the keeper closed the pipe; the brain exits")) << keeper.text();
}

TEST(BrainKeeperLoss, TheKeeperGoneWhileTheLinkStaysOpen) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1);
    // Give the watch a first look at a live keeper.
    std::this_thread::sleep_for(500ms);
    const auto killed = std::chrono::steady_clock::now();
    keeper.kill_keeper();
    EXPECT_EQ(keeper.wait_exit(), 1) << keeper.text();
    const auto after = std::chrono::steady_clock::now() - killed;
    // The watch looks every 250 ms and waits 3 s from the first look that
    // finds the keeper gone.
    EXPECT_GE(after, 3000ms);
    EXPECT_LE(after, 3500ms);
    EXPECT_TRUE(
        keeper.wait_text("the keeper has been gone 3 s and its reader never said so; the "
                         "brain exits"))
        << keeper.text();
    // The watch ended it, not the link.
    EXPECT_EQ(keeper.text().find("the keeper closed the pipe"), std::string::npos);
}

TEST(BrainKeeperLoss, AnIdleBrainExits) {
    FakeKeeper keeper;
    ASSERT_TRUE(keeper.start_brain({"--idle-exit-after-s", "1"}));
    ASSERT_TRUE(keeper.wait_attached()) << keeper.text();
    EXPECT_EQ(keeper.wait_exit(), 75) << keeper.text();
    EXPECT_TRUE(keeper.wait_text(
        "no pane has run and no deck has been connected for 1 s: the brain exits idle"))
        << keeper.text();
}

TEST(BrainKeeperLoss, ABrainWithAPaneDoesNotIdleOut) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1, {"--idle-exit-after-s", "1"});
    EXPECT_FALSE(keeper.wait_exit(2500ms)) << keeper.text();
}

}  // namespace
}  // namespace brisel_mux::serve::testing
