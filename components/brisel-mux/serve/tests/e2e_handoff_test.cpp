// The keeper handing itself over to a successor, as the brain sees it: the
// mark, what is held meanwhile, and where the held records go.
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/brain_e2e.hpp"
#include "test_support/eventually.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

bool is_mark(const kp::Record& r) {
    const auto* ping = r.get<kp::Ping>();
    return ping != nullptr && ping->token == kp::HANDOFF_MARK;
}

size_t marks(const Records& records) {
    size_t n = 0;
    for (const auto& r : records) n += is_mark(r);
    return n;
}

// What the brain sent after the mark on `records`.
Records after_mark(const Records& records) {
    Records out;
    bool seen = false;
    for (const auto& r : records) {
        if (seen) out.push_back(r);
        seen = seen || is_mark(r);
    }
    return out;
}

// Makes the brain answer two queries on pane 1, one after the other: Replies
// through 4 and through 8.
void make_it_answer(FakeKeeper& keeper) {
    ASSERT_TRUE(keeper.output(1, "\x1b[6n"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(keeper.output(1, "\x1b[6n"));
}

// The offsets of the Replies among `records`, in order.
std::vector<uint64_t> reply_offsets(const Records& records) {
    std::vector<uint64_t> out;
    for (const auto& r : records) {
        if (const auto* reply = r.get<kp::Reply>()) out.push_back(reply->through);
    }
    return out;
}

class BrainHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        start_and_adopt(keeper_, 1);
        ASSERT_TRUE(keeper_.send(kp::HandoffState{kp::HANDOFF_UNDER_WAY, "", successor()}));
        ASSERT_TRUE(keeper_.wait_until([](const Records& r) { return marks(r) == 1; }))
            << keeper_.text();
        EXPECT_TRUE(keeper_.wait_text("keeper handoff: the mark is written")) << keeper_.text();
        // A second announcement writes no second mark.
        ASSERT_TRUE(keeper_.send(kp::HandoffState{kp::HANDOFF_UNDER_WAY, "", successor()}));
        make_it_answer(keeper_);
        // Nothing the brain sends now reaches this keeper.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(marks(keeper_.received_on(1)), 1u);
        EXPECT_TRUE(after_mark(keeper_.received_on(1)).empty());
    }

    // The successor a hand-off names: the keeper's stand-in, which runs.
    uint32_t successor() const { return static_cast<uint32_t>(keeper_.keeper_pid()); }

    FakeKeeper keeper_{blank_panes(1)};
};

TEST_F(BrainHandoff, TheSuccessorGetsWhatWasHeldThenEverythingElse) {
    ASSERT_TRUE(keeper_.send(kp::HandoffState{kp::HANDOFF_HANDED_OVER, "", successor()}));
    ASSERT_TRUE(test_support::eventually([&] { return keeper_.link() == 2; })) << keeper_.text();
    EXPECT_TRUE(keeper_.wait_text("keeper handoff: attached to the successor")) << keeper_.text();
    // The held Replies are the first things the successor hears, in order.
    ASSERT_TRUE(keeper_.wait_on(2, [](const Records& on2) {
        return reply_offsets(on2).size() >= 2;
    })) << keeper_.text();
    auto on2 = keeper_.received_on(2);
    ASSERT_TRUE(on2.front().get<kp::Reply>()) << on2.front().name();
    EXPECT_EQ(reply_offsets(on2), (std::vector<uint64_t>{4, 8}));

    // Later records go to the successor too, and none to the old keeper.
    ASSERT_TRUE(keeper_.send_on(2, kp::Output{1, 8, 0, 0, bytes_of("ab")}));
    ASSERT_TRUE(keeper_.wait_on(2, [](const Records& on2) {
        for (const auto& r : on2) {
            if (const auto* p = r.get<kp::Processed>(); p && p->through == 10) return true;
        }
        return false;
    })) << keeper_.text();
    EXPECT_TRUE(after_mark(keeper_.received_on(1)).empty());
}

TEST_F(BrainHandoff, AFailedHandOffFlushesToTheOldKeeperInOrder) {
    ASSERT_TRUE(
        keeper_.send(kp::HandoffState{kp::HANDOFF_UNDONE, "the successor died", successor()}));
    ASSERT_TRUE(keeper_.wait_on(1, [](const Records& on1) {
        return reply_offsets(after_mark(on1)).size() >= 2;
    })) << keeper_.text();
    const auto held = after_mark(keeper_.received_on(1));
    ASSERT_TRUE(held.front().get<kp::Reply>()) << held.front().name();
    EXPECT_EQ(reply_offsets(held), (std::vector<uint64_t>{4, 8}));
    // Afterwards records go straight to the old keeper again.
    ASSERT_TRUE(keeper_.output(1, "ab"));
    EXPECT_TRUE(processed(keeper_, 1, 10)) << keeper_.text();
    EXPECT_EQ(keeper_.link(), 1);
    EXPECT_FALSE(keeper_.wait_exit(0ms));
}

TEST_F(BrainHandoff, ASuccessorThatRefusesEndsTheBrain) {
    keeper_.set_greeting(Greeting::AlwaysRefuse, "not now");
    ASSERT_TRUE(keeper_.send(kp::HandoffState{kp::HANDOFF_HANDED_OVER, "", successor()}));
    EXPECT_EQ(keeper_.wait_exit(), 1) << keeper_.text();
    EXPECT_TRUE(keeper_.wait_text(
        "the keeper handed over, and its successor: the keeper refused: not now; the brain exits"))
        << keeper_.text();
}

TEST(BrainHandoffWatch, TheAnnouncedSuccessorKeepsTheBrainUpWhileTheOldKeeperIsGone) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1);
    // This test process stands for the successor: it runs throughout.
    ASSERT_TRUE(keeper.send(
        kp::HandoffState{kp::HANDOFF_UNDER_WAY, "", static_cast<uint32_t>(::getpid())}));
    ASSERT_TRUE(keeper.wait_text("keeper handoff: the mark is written")) << keeper.text();
    keeper.kill_keeper();
    // The watch gives up on a gone keeper after 3 s; the successor counts.
    EXPECT_FALSE(keeper.wait_exit(4500ms)) << keeper.text();
    ASSERT_TRUE(keeper.send(
        kp::HandoffState{kp::HANDOFF_HANDED_OVER, "", static_cast<uint32_t>(::getpid())}));
    EXPECT_TRUE(test_support::eventually([&] { return keeper.link() == 2; })) << keeper.text();
    EXPECT_FALSE(keeper.wait_exit(500ms)) << keeper.text();
}

}  // namespace
}  // namespace brisel_mux::serve::testing
