// Output offsets that do not follow on, sizes the brain did not ask for,
// and the end of a pane's program.
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/brain_e2e.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

TEST(BrainOffsets, AGapRestartsTheTapeWhereTheOutputIs) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1);
    ASSERT_TRUE(keeper.output(1, "abc"));
    ASSERT_TRUE(processed(keeper, 1, 3)) << keeper.text();
    ASSERT_TRUE(keeper.send(kp::Output{1, 500, 0, 0, bytes_of("\x1b[6n")}));
    EXPECT_TRUE(keeper.wait_text(
        "pane 1: output at 500 after the tape's end at 3; the tape starts again there"))
        << keeper.text();
    EXPECT_TRUE(processed(keeper, 1, 504)) << keeper.text();
    // The terminal still has what came before the gap.
    auto reply = keeper.wait_for<kp::Reply>();
    ASSERT_TRUE(reply) << keeper.text();
    EXPECT_EQ(text_of(reply->bytes), "\x1b[1;4R");
    EXPECT_EQ(reply->through, 504u);
}

TEST(BrainOffsets, OutputAlreadyOnTheTapeIsDropped) {
    struct Case {
        const char* name;
        kp::Output again;
    };
    const Case cases[] = {
        {"the same chunk", kp::Output{1, 0, 0, 0, bytes_of("abc")}},
        {"a chunk inside it", kp::Output{1, 1, 0, 0, bytes_of("b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeeper keeper(blank_panes(1));
        start_and_adopt(keeper, 1);
        ASSERT_TRUE(keeper.output(1, "abc"));
        ASSERT_TRUE(keeper.send(c.again));
        ASSERT_TRUE(keeper.output(1, "\x1b[6n"));
        auto reply = keeper.wait_for<kp::Reply>();
        ASSERT_TRUE(reply) << keeper.text();
        EXPECT_EQ(text_of(reply->bytes), "\x1b[1;4R");
    }
}

TEST(BrainOffsets, ASizeNotAskedFor) {
    struct Case {
        const char* name;
        std::optional<kp::Size> size;
        bool logged;
        std::string column;  // where the cursor stops at the far right
    };
    const Case cases[] = {
        {"without a size: logged and kept", std::nullopt, true, "80"},
        {"with a size: taken", kp::Size{100, 30}, false, "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeeper keeper(blank_panes(1));
        start_and_adopt(keeper, 1);
        ASSERT_TRUE(keeper.send(kp::Resized{1, 9, 0, c.size}));
        ASSERT_TRUE(keeper.output(1, "\x1b[999C\x1b[6n"));
        auto reply = keeper.wait_for<kp::Reply>();
        ASSERT_TRUE(reply) << keeper.text();
        EXPECT_EQ(text_of(reply->bytes), "\x1b[1;" + c.column + "R");
        const bool said =
            keeper.text().find("pane 1: a size of generation 9 this brain did not ask for") !=
            std::string::npos;
        EXPECT_EQ(said, c.logged) << keeper.text();
    }
}

TEST(BrainExits, AnExitLetsThePaneGoAtTheKeeper) {
    FakeKeeper keeper(blank_panes(2));
    start_and_adopt(keeper, 2);
    ASSERT_TRUE(keeper.output(1, "bye"));
    ASSERT_TRUE(keeper.send(kp::Exited{1, kp::ExitStatus{3, kp::ExitStatus::EXITED}, 3}));
    auto close = keeper.wait_for<kp::Close>();
    ASSERT_TRUE(close) << keeper.text();
    EXPECT_EQ(*close, (kp::Close{1, 0}));
    // The other pane goes on.
    ASSERT_TRUE(keeper.output(2, "still here"));
    EXPECT_TRUE(processed(keeper, 2, 10)) << keeper.text();
    EXPECT_FALSE(keeper.wait_exit(0ms));
}

TEST(BrainExits, AProgramThatNeverStartedTakesItsPaneOutOfTheBrain) {
    FakeKeeper keeper(blank_panes(2));
    start_and_adopt(keeper, 2);
    ASSERT_TRUE(keeper.send(kp::Exited{1, kp::ExitStatus{2, kp::ExitStatus::NOT_STARTED}, 0}));
    // Output for it is no longer dealt with; the other pane's still is.
    ASSERT_TRUE(keeper.output(1, "lost"));
    ASSERT_TRUE(keeper.output(2, "kept"));
    ASSERT_TRUE(processed(keeper, 2, 4)) << keeper.text();
    std::this_thread::sleep_for(300ms);
    for (const auto& p : keeper.all<kp::Processed>()) EXPECT_NE(p.pane, 1u) << p.through;
    EXPECT_TRUE(keeper.all<kp::Close>().empty());
}

TEST(BrainExits, APaneThatExitedBeforeTheBrainCameIsLetGo) {
    Script script = blank_panes(1);
    script.welcome.panes.push_back(pane_record(2, 4, 0, 0, 0));
    script.panes[2] = PaneStore{0, checkpoint_of(""), 0, bytes_of("done")};
    FakeKeeper keeper(script);
    ASSERT_TRUE(keeper.start_brain());
    auto fetch = keeper.wait_for<kp::Fetch>([](const kp::Fetch& f) { return f.pane == 2; });
    EXPECT_TRUE(fetch) << keeper.text();
    auto close = keeper.wait_for<kp::Close>();
    ASSERT_TRUE(close) << keeper.text();
    EXPECT_EQ(*close, (kp::Close{2, 0}));
}

}  // namespace
}  // namespace brisel_mux::serve::testing
