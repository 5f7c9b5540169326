// The terminal's answers to its program's queries go back to the keeper as
// Reply records, once each, and Processed follows settled output.
#include <string>

#include <gtest/gtest.h>

#include "support/brain_e2e.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

TEST(BrainReplies, AnswerEachQueryAtItsEnd) {
    struct Case {
        const char* name;
        std::string before;
        std::string query;
    };
    const Case cases[] = {
        {"cursor position", "ab", "\x1b[6n"},
        {"device attributes", "", "\x1b[c"},
        {"secondary attributes", "xyz", "\x1b[>c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeeper keeper(blank_panes(1));
        start_and_adopt(keeper, 1);
        ASSERT_TRUE(keeper.output(1, c.before + c.query));
        const std::string want = replies_to(c.before + c.query);
        ASSERT_FALSE(want.empty());
        auto reply = keeper.wait_for<kp::Reply>();
        ASSERT_TRUE(reply) << keeper.text();
        EXPECT_EQ(reply->pane, 1u);
        EXPECT_EQ(text_of(reply->bytes), want);
        EXPECT_EQ(reply->through, c.before.size() + c.query.size());
    }
}

TEST(BrainReplies, OutputSeenAgainIsNotAnsweredAgain) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1);
    ASSERT_TRUE(keeper.output(1, "\x1b[6n"));
    ASSERT_TRUE(keeper.wait_for<kp::Reply>()) << keeper.text();
    // The same chunk again, as a live repeat and as a replay, then more.
    ASSERT_TRUE(keeper.send(kp::Output{1, 0, 0, 0, bytes_of("\x1b[6n")}));
    ASSERT_TRUE(keeper.send(kp::Output{1, 0, 0, kp::OUTPUT_REPLAYED, bytes_of("\x1b[6n")}));
    ASSERT_TRUE(keeper.output(1, "z"));
    ASSERT_TRUE(processed(keeper, 1, 5)) << keeper.text();
    EXPECT_EQ(replies(keeper, 1).size(), 1u);
}

TEST(BrainReplies, ProcessedFollowsSettledOutput) {
    FakeKeeper keeper(blank_panes(2));
    start_and_adopt(keeper, 2);
    ASSERT_TRUE(keeper.output(1, "hello"));
    ASSERT_TRUE(keeper.output(2, "a longer line for the second pane"));
    EXPECT_TRUE(processed(keeper, 1, 5)) << keeper.text();
    EXPECT_TRUE(processed(keeper, 2, 33)) << keeper.text();
    // Never past what was output.
    for (const auto& p : keeper.all<kp::Processed>()) {
        EXPECT_LE(p.through, p.pane == 1 ? 5u : 33u);
    }
}

}  // namespace
}  // namespace brisel_mux::serve::testing
