#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "brisel_mux/serve/run/kp_pipe.hpp"
#include "brisel_mux/serve/upgrade.hpp"
#include "link_support.hpp"
#include "test_support/log.hpp"

namespace brisel_mux::serve::run {
namespace {

using namespace testing;

kp::Record output(uint64_t pane, uint64_t offset, size_t size = 8) {
    return kp::Output{.pane = pane, .offset = offset, .bytes = base::Bytes(size, 'x')};
}

TEST(KpPipe, SendersOnManyThreadsWriteWholeFramesOnly) {
    constexpr int THREADS = 8;
    constexpr uint64_t EACH = 10000;
    auto [brain, keeper] = socket_pair();
    auto pipe = std::make_shared<KpPipe>(brain);

    std::vector<uint64_t> next(THREADS, 0);
    uint64_t decoded = 0;
    bool in_order = true;
    std::thread reader([&, keeper = keeper] {
        while (auto record = next_record(*keeper)) {
            const auto* out = record->get<kp::Output>();
            if (!out || out->pane >= THREADS || out->bytes.size() != 1024) break;
            in_order = in_order && out->offset == next[out->pane];
            next[out->pane] = out->offset + 1;
            if (++decoded == THREADS * EACH) break;
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t) {
        senders.emplace_back([&, t] {
            for (uint64_t i = 0; i < EACH; ++i)
                pipe->send(output(static_cast<uint64_t>(t), i, 1024));
        });
    }
    for (auto& s : senders) s.join();
    reader.join();
    EXPECT_EQ(decoded, THREADS * EACH);
    EXPECT_TRUE(in_order);
}

TEST(KpPipe, AFailedWriteIsLoggedOnceAndClosesTheLink) {
    auto log = std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped(log);
    auto [brain, keeper] = socket_pair();
    KpPipe pipe(brain);
    keeper.reset();  // the keeper is gone

    for (int i = 0; i < 3; ++i) pipe.send(output(1, i));
    EXPECT_EQ(log->count("writing to the keeper failed: "), 1u) << log->text();
    EXPECT_TRUE(brain->is_cancelled());
}

TEST(KpPipe, HoldBufferKeepsRecordsBehindTheMarkUntilReleased) {
    auto [brain, keeper] = socket_pair();
    KpPipe pipe(brain);
    pipe.send(output(1, 0));
    EXPECT_TRUE(pipe.hold_after(kp::Ping{kp::HANDOFF_MARK}));
    EXPECT_FALSE(pipe.hold_after(kp::Ping{kp::HANDOFF_MARK})) << "a second mark";
    pipe.send(output(2, 0));
    pipe.send(output(3, 0));
    EXPECT_EQ(pipe.held(), output(2, 0).to_frame().size() * 2);
    pipe.release_held();
    EXPECT_EQ(pipe.held(), std::nullopt);
    pipe.send(output(4, 0));

    std::vector<kp::Record> got;
    for (int i = 0; i < 5; ++i) got.push_back(*next_record(*keeper));
    EXPECT_EQ(got[1], kp::Record(kp::Ping{kp::HANDOFF_MARK}));
    EXPECT_EQ(panes_of(got), (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST(KpPipe, HandOverSendsTheHeldRecordsToTheSuccessorFirst) {
    auto [brain, keeper] = socket_pair();
    auto [brain2, successor] = socket_pair();
    KpPipe pipe(brain);
    ASSERT_TRUE(pipe.hold_after(kp::Ping{kp::HANDOFF_MARK}));
    pipe.send(output(1, 0));
    pipe.send(output(2, 0));
    EXPECT_EQ(pipe.hand_over(brain2), brain);
    pipe.send(output(3, 0));
    brain->cancel();

    EXPECT_EQ(next_record(*keeper), kp::Record(kp::Ping{kp::HANDOFF_MARK}));
    std::vector<kp::Record> got;
    for (int i = 0; i < 3; ++i) got.push_back(*next_record(*successor));
    EXPECT_EQ(panes_of(got), (std::vector<uint64_t>{1, 2, 3}));
    brain.reset();
    EXPECT_EQ(next_record(*keeper), std::nullopt) << "nothing after the mark";
}

TEST(KpPipe, AHoldPastItsLimitEndsTheBrainOnce) {
    auto [brain, keeper] = socket_pair();
    std::vector<std::string> reasons;
    const size_t frame = output(1, 0, 100).to_frame().size();
    KpPipe pipe(
        brain, [&](const std::string& reason) { reasons.push_back(reason); }, frame * 2);
    ASSERT_TRUE(pipe.hold_after(kp::Ping{kp::HANDOFF_MARK}));
    for (int i = 0; i < 4; ++i) pipe.send(output(1, i, 100));
    EXPECT_EQ(pipe.held(), frame * 2);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], "the keeper's hand-off held more than 268435456 bytes for its successor");
}

TEST(HoldingSink, PassesRecordsStraightOnAndKeepsTheFirstFailure) {
    auto [brain, keeper] = socket_pair();
    upgrade::HoldingSink sink(std::make_shared<KpPipe>(brain));
    sink.send(output(7, 0));
    EXPECT_EQ(next_record(*keeper), output(7, 0));
    EXPECT_FALSE(sink.holding());
    sink.fail_candidate("first");
    sink.fail_candidate("second");
    EXPECT_EQ(sink.candidate_error(), "first");
}

}  // namespace
}  // namespace brisel_mux::serve::run
