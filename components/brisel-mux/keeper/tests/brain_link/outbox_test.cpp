#include "brisel_mux/keeper/brain_link/outbox.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/fake_brain.hpp"

namespace {

using namespace brisel_mux::keeper;
using namespace brisel_mux::keeper::outbox;
using keeper_test::FakeBrain;
namespace kp = mux_proto::kp;

// A slot whose queue the test drains itself, in place of a writer.
struct Brain {
    Slot slot;
    Receiver<Queued> rx;
    std::shared_ptr<PipeConn> conn;
    std::shared_ptr<std::atomic<uint64_t>> queued;
    std::unique_ptr<FakeBrain> peer;
};

Brain brain(uint64_t id, uint16_t version = 5) {
    auto [peer, conn] = FakeBrain::connect();
    auto [slot, rx] = make_slot(id, version, conn);
    auto queued = slot.queued;
    return Brain{std::move(slot), std::move(rx), conn, queued, std::move(peer)};
}

std::vector<uint8_t> kinds(Receiver<Queued>& rx) {
    std::vector<uint8_t> out;
    while (auto q = rx.try_recv()) out.push_back(q->record.kind());
    return out;
}

kp::Output output(size_t n) {
    return kp::Output{1, 0, 0, 0, base::Bytes(n, 'o')};
}

TEST(Outbox, WeighsRecordsByTheirLargeParts) {
    kp::Preparation prep;
    prep.blob = base::Bytes(1000);
    kp::SourceTranscript transcript;
    transcript.sync_expired.resize(3);
    kp::CutPane cut;
    cut.checkpoint.blob = base::Bytes(10);
    struct Case {
        kp::Record record;
        uint64_t weight;
    } cases[] = {
        {output(100), 164},
        {kp::Checkpoint{1, 0, base::Bytes(50), 0}, 114},
        {kp::QueryResult{1, kp::Question::Pids, {1, 2, 3}}, 88},
        {kp::Welcome{5, "v", "b", std::vector<kp::PaneRecord>(2), ""}, 320},
        {kp::Prepare{{}, prep, false}, 1320},
        {kp::Prepared{}, 192},
        {kp::FetchPreparation{}, 192},
        {kp::Bound{}, 192},
        {kp::FetchedPreparation{{}, prep}, 1320},
        {kp::FetchedPreparation{{}, std::nullopt}, 192},
        {kp::SourceFence{1, {transcript, transcript}}, 64 + 2 * (256 + 48)},
        {kp::BarrierTranscript{1, {transcript}}, 64 + 256 + 48},
        {kp::Ready{1, std::vector<kp::ReadyClaim>(3)}, 64 + 768},
        {kp::BarrierCut{1, {cut, cut}}, 64 + 2 * 266},
        {kp::BarrierEvent{1, 1, 1, 1, {kp::barrier::OutputEvent{0, 0, 0, base::Bytes(9)}}}, 137},
        {kp::BarrierEvent{1, 1, 1, 1, {kp::barrier::ExitEvent{}}}, 128},
        {kp::Pong{7}, 64},
        {kp::InputAck{}, 64},
    };
    for (const auto& c : cases) EXPECT_EQ(weight(c.record), c.weight) << c.record.name();
}

TEST(Outbox, AttachFillsEachPlaceOnce) {
    Outbox box;
    auto a = brain(1), b = brain(2), c = brain(3), d = brain(4);
    EXPECT_FALSE(box.attach(std::move(a.slot)));
    auto back = box.attach(std::move(b.slot));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 2u);
    EXPECT_FALSE(box.attach_candidate(std::move(c.slot)));
    EXPECT_TRUE(box.attach_candidate(std::move(d.slot)));
    EXPECT_EQ(box.current(), 1u);
    EXPECT_EQ(box.candidate(), 3u);
    EXPECT_TRUE(box.holds(1) && box.holds(3));
    EXPECT_FALSE(box.holds(2) || box.holds(0));
    EXPECT_EQ(box.kp(1), std::optional<uint16_t>(5));
    EXPECT_EQ(box.kp(2), std::nullopt);
}

TEST(Outbox, RoutesByIdAndDropsWhatNobodyHolds) {
    Outbox box;
    box.send(kp::Pong{1});  // no live brain: dropped
    auto live = brain(1), cand = brain(2);
    ASSERT_FALSE(box.attach_candidate(std::move(cand.slot)));
    box.send(kp::Pong{2});
    EXPECT_EQ(*box.queued_for(2), 0u);
    ASSERT_FALSE(box.attach(std::move(live.slot)));
    box.send(kp::Pong{3});
    box.send_to(2, kp::Pong{4});
    box.send_to(9, kp::Pong{5});
    box.send_to(0, kp::Pong{6});
    EXPECT_EQ(*box.queued_for(1), 64u);
    EXPECT_EQ(*box.queued_for(2), 64u);
    EXPECT_EQ(box.queued_for(9), std::nullopt);
    auto first = live.rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->record, kp::Record(kp::Pong{3}));
    EXPECT_EQ(first->weight, 64u);
    EXPECT_EQ(kinds(cand.rx), (std::vector<uint8_t>{kp::Pong::KIND}));
}

TEST(Outbox, ARecordOverTheLimitCutsItsBrainOffEvenOnAnEmptyQueue) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    Outbox box;
    auto b = brain(7);
    ASSERT_FALSE(box.attach(std::move(b.slot)));
    box.send(output(QUEUE_LIMIT - 63));
    EXPECT_TRUE(b.conn->is_cancelled());
    EXPECT_EQ(box.current(), 0u);
    EXPECT_FALSE(box.attached());
    EXPECT_TRUE(capture->contains(
        "brain 7 is gone or not reading (67108865 bytes queued); cutting it off"));
    // The weight stays counted; the queue's sending end is gone.
    EXPECT_EQ(b.queued->load(), QUEUE_LIMIT + 1);
    EXPECT_EQ(b.rx.recv(), std::nullopt);
    box.send(kp::Pong{1});
    EXPECT_EQ(b.queued->load(), QUEUE_LIMIT + 1);
}

TEST(Outbox, ABrainThatStopsReadingIsCutOffAtTheLimit) {
    Outbox box(1000);
    auto b = brain(1);
    ASSERT_FALSE(box.attach(std::move(b.slot)));
    for (int i = 0; i < 6; ++i) box.send(output(100));  // 984 bytes of weight
    EXPECT_FALSE(b.conn->is_cancelled());
    // Reading takes weight off, as the writer does.
    auto q = b.rx.try_recv();
    b.queued->fetch_sub(q->weight);
    box.send(output(100));
    EXPECT_FALSE(b.conn->is_cancelled());
    box.send(output(100));
    EXPECT_TRUE(b.conn->is_cancelled());
    EXPECT_FALSE(box.holds(1));
    // A new attach brings a new slot with a counter of its own.
    auto again = brain(2);
    ASSERT_FALSE(box.attach(std::move(again.slot)));
    EXPECT_EQ(*box.queued_for(2), 0u);
}

TEST(Outbox, ABrainWhoseWriterHasGoneIsCutOff) {
    Outbox box;
    auto b = brain(1);
    ASSERT_FALSE(box.attach(std::move(b.slot)));
    b.rx.close();
    box.send(kp::Pong{1});
    EXPECT_TRUE(b.conn->is_cancelled());
    EXPECT_EQ(box.current(), 0u);
}

TEST(Outbox, PromotionMovesTheCandidateIntoTheLivePlace) {
    Outbox box;
    auto live = brain(1), cand = brain(2), other = brain(3);
    ASSERT_FALSE(box.attach(std::move(live.slot)));
    ASSERT_FALSE(box.attach_candidate(std::move(cand.slot)));

    auto stale = box.promote_candidate(3);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message(), CANDIDATE_GONE);
    EXPECT_EQ(box.current(), 1u);
    EXPECT_EQ(box.candidate(), 2u);

    auto previous = box.promote_candidate(2);
    ASSERT_TRUE(previous);
    ASSERT_TRUE(*previous);
    EXPECT_EQ((*previous)->id, 1u);
    EXPECT_EQ(box.current(), 2u);
    EXPECT_EQ(box.candidate(), 2u);  // until the promotion finishes
    EXPECT_TRUE(box.holds(2));
    box.send(kp::Pong{1});
    EXPECT_EQ(kinds(cand.rx), (std::vector<uint8_t>{kp::Pong::KIND}));
    // The candidate place is free again for the next upgrade.
    EXPECT_FALSE(box.attach_candidate(std::move(other.slot)));
    box.finish_promotion(2);  // no longer 2: left alone
    EXPECT_EQ(box.candidate(), 3u);
}

TEST(Outbox, FinishPromotionClearsTheCandidateId) {
    Outbox box;
    auto cand = brain(2);
    ASSERT_FALSE(box.attach_candidate(std::move(cand.slot)));
    auto previous = box.promote_candidate(2);
    ASSERT_TRUE(previous);
    EXPECT_FALSE(*previous);
    box.finish_promotion(2);
    EXPECT_EQ(box.candidate(), 0u);
    EXPECT_EQ(box.current(), 2u);
}

TEST(Outbox, DetachEmptiesEveryPlaceHoldingTheId) {
    Outbox box;
    auto a = brain(4), b = brain(4), c = brain(5);
    ASSERT_FALSE(box.attach(std::move(a.slot)));
    ASSERT_FALSE(box.attach_candidate(std::move(b.slot)));
    box.detach(5);
    EXPECT_EQ(box.current(), 4u);
    box.detach(4);
    EXPECT_EQ(box.current(), 0u);
    EXPECT_EQ(box.candidate(), 0u);
    EXPECT_EQ(a.rx.recv(), std::nullopt);
    EXPECT_EQ(b.rx.recv(), std::nullopt);
    EXPECT_FALSE(a.conn->is_cancelled());  // detaching is not cutting off
    (void)c;
}

TEST(Outbox, LiveClientPidAsksTheLiveConnection) {
    Outbox box;
    EXPECT_EQ(box.live_client_pid(), std::nullopt);
    auto b = brain(1);
    ASSERT_FALSE(box.attach(std::move(b.slot)));
    EXPECT_EQ(box.live_client_pid(), std::optional<uint32_t>(uint32_t(::getpid())));
    EXPECT_EQ(box.live_conn(), b.conn);
}

kp::Welcome welcome() {
    return kp::Welcome{5, "0.3.5", std::string(32, 'b'), {}, ""};
}

TEST(OutboxWriter, WritesTheWelcomeThenEveryRecordInOrder) {
    auto [fake, conn] = FakeBrain::connect();
    ASSERT_TRUE(fake);
    Outbox box;
    auto [slot, rx] = make_slot(1, 5, conn);
    auto queued = slot.queued;
    ASSERT_FALSE(box.attach(std::move(slot)));
    for (uint64_t i = 0; i < 50; ++i) box.send(kp::Pong{i});
    auto writer = *start_writer(1, welcome(), std::move(rx), queued, conn);
    for (uint64_t i = 50; i < 100; ++i) box.send(kp::Pong{i});
    box.detach(1);  // the last sending end goes: the writer ends after the queue
    writer.join();
    EXPECT_EQ(queued->load(), 0u);
    EXPECT_TRUE(conn->is_cancelled());
    conn.reset();  // the connection's last holder lets go: the brain reads the end

    auto records = fake->read_to_end();
    ASSERT_TRUE(records) << records.error().message();
    ASSERT_EQ(records->size(), 101u);
    EXPECT_EQ((*records)[0], kp::Record(welcome()));
    for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ((*records)[i + 1], kp::Record(kp::Pong{i}));
}

// A brain that reads nothing: its socket fills, the writer blocks, the queue
// grows past the limit, and the cut-off frees the blocked writer.
TEST(OutboxWriter, ABrainThatStopsReadingIsCutOffAndItsWriterEnds) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    auto [fake, conn] = FakeBrain::connect();
    Outbox box(4 << 20);
    auto [slot, rx] = make_slot(3, 5, conn);
    auto queued = slot.queued;
    ASSERT_FALSE(box.attach(std::move(slot)));
    auto writer = *start_writer(3, welcome(), std::move(rx), queued, conn);
    for (int i = 0; i < 4096 && box.holds(3); ++i) box.send(output(65536));
    EXPECT_FALSE(box.holds(3));
    writer.join();
    EXPECT_TRUE(conn->is_cancelled());
    EXPECT_TRUE(capture->contains("brain 3 is gone or not reading"));
}

TEST(OutboxWriter, AFailedWriteCutsTheConnectionOff) {
    auto [fake, conn] = FakeBrain::connect();
    fake.reset();  // the brain has gone
    auto [slot, rx] = make_slot(1, 5, conn);
    auto writer = *start_writer(1, welcome(), std::move(rx), slot.queued, conn);
    writer.join();
    EXPECT_TRUE(conn->is_cancelled());
}

}  // namespace
