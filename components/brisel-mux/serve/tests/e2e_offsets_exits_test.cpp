// Output offsets that do not follow on, sizes the brain did not ask for,
// and the end of a pane's program.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/brain_e2e.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

TEST(BrainOffsets, AGapRestartsTheTapeWhereTheOutputIs) {
    SKIP_WITHOUT_BRAIN();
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
    SKIP_WITHOUT_BRAIN();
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
    SKIP_WITHOUT_BRAIN();
    struct Case {
        const char* name;
        std::optional<kp::Size> size;
        std::string column;  // where the cursor stops at the far right
    };
    const Case cases[] = {
        {"without a size: kept", std::nullopt, "80"},
        {"with a size: taken", kp::Size{100, 30}, "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeeper keeper(blank_panes(1));
        start_and_adopt(keeper, 1);
        ASSERT_TRUE(keeper.send(kp::Resized{1, 9, 0, c.size}));
        EXPECT_TRUE(keeper.wait_text("pane 1: a size of generation 9 this brain did not ask for"))
            << keeper.text();
        ASSERT_TRUE(keeper.output(1, "\x1b[999C\x1b[6n"));
        auto reply = keeper.wait_for<kp::Reply>();
        ASSERT_TRUE(reply) << keeper.text();
        EXPECT_EQ(text_of(reply->bytes), "\x1b[1;" + c.column + "R");
    }
}

TEST(BrainExits, AnExitLetsThePaneGoAtTheKeeper) {
    SKIP_WITHOUT_BRAIN();
    struct Case {
        const char* name;
        kp::ExitStatus status;
    };
    const Case cases[] = {
        {"exited", kp::ExitStatus{3, kp::ExitStatus::EXITED}},
        {"never started", kp::ExitStatus{2, kp::ExitStatus::NOT_STARTED}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeeper keeper(blank_panes(2));
        start_and_adopt(keeper, 2);
        ASSERT_TRUE(keeper.output(1, "bye"));
        ASSERT_TRUE(keeper.send(kp::Exited{1, c.status, 3}));
        auto close = keeper.wait_for<kp::Close>();
        ASSERT_TRUE(close) << keeper.text();
        EXPECT_EQ(*close, (kp::Close{1, 0}));
        // The other pane goes on.
        ASSERT_TRUE(keeper.output(2, "still here"));
        EXPECT_TRUE(processed(keeper, 2, 10)) << keeper.text();
        EXPECT_FALSE(keeper.wait_exit(0ms));
    }
}

TEST(BrainExits, APaneThatExitedBeforeTheBrainCameIsLetGo) {
    SKIP_WITHOUT_BRAIN();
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
