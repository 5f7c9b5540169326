#include "brisel_mux/keeper/pane/core.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/sha256.hpp"
#include "os/thread.hpp"
#include "support/fake_brain.hpp"

namespace {

using namespace brisel_mux::keeper;
using namespace brisel_mux::keeper::core;
namespace kp = mux_proto::kp;

// A journal that numbers what it is given and pins whatever it is asked to,
// unless told to refuse.
class FakeJournal final : public EventJournal {
public:
    explicit FakeJournal(uint64_t incarnation) : incarnation_(incarnation) {}
    uint64_t incarnation() const override { return incarnation_; }
    uint64_t last_seq() const override { return events.size(); }
    void record(const kp::JournalEvent& e) override { events.push_back(e); }
    base::Result<void, std::string> pin(uint64_t attempt, kp::Preparation cp) override {
        if (refuse) return base::fail_with(*refuse);
        attempt_ = attempt;
        pin_ = std::move(cp);
        return {};
    }
    std::optional<uint64_t> pinned_attempt() const override {
        return pin_ ? std::optional<uint64_t>(attempt_) : std::nullopt;
    }
    const kp::Preparation* pinned(uint64_t attempt) const override {
        return pin_ && attempt_ == attempt ? &*pin_ : nullptr;
    }
    void release(uint64_t attempt) override {
        if (pin_ && attempt_ == attempt) pin_.reset();
    }

    std::vector<kp::JournalEvent> events;
    std::optional<std::string> refuse;

private:
    uint64_t incarnation_;
    uint64_t attempt_ = 0;
    std::optional<kp::Preparation> pin_;
};

struct Fixture {
    std::shared_ptr<outbox::Outbox> box = std::make_shared<outbox::Outbox>();
    std::map<uint64_t, Receiver<outbox::Queued>> brains;
    std::vector<std::unique_ptr<keeper_test::FakeBrain>> peers;
    base::ManualClock clock;

    void attach(uint64_t id, bool candidate = false) {
        auto [peer, conn] = keeper_test::FakeBrain::connect();
        ASSERT_TRUE(peer);
        peers.push_back(std::move(peer));
        auto [slot, rx] = outbox::make_slot(id, 5, conn);
        brains.emplace(id, std::move(rx));
        if (candidate) {
            ASSERT_FALSE(box->attach_candidate(std::move(slot)));
        } else {
            ASSERT_FALSE(box->attach(std::move(slot)));
        }
    }
    std::unique_ptr<Core> core(uint64_t live, uint64_t ring_capacity = ring::DEFAULT_CAPACITY) {
        CoreState s;
        s.ring = ring::Ring::with_capacity(ring_capacity);
        s.live = live;
        s.cols = 80;
        s.rows = 24;
        PaneFacts facts{321, 1234567, {"sh", "-c", "true"}, "/work", "/opt/bin"};
        return std::make_unique<Core>(box, 9, std::move(facts), std::move(s), clock);
    }
    std::vector<kp::Record> sent(uint64_t id) {
        std::vector<kp::Record> out;
        while (auto q = brains.at(id).try_recv()) out.push_back(std::move(q->record));
        return out;
    }
};

base::Bytes bytes(std::string_view s) {
    return base::Bytes(s.begin(), s.end());
}

TEST(Core, ProcessedStopsAtTheOutputEndAndNeverFalls) {
    Fixture f;
    auto c = f.core(0);
    c->push_output(base::Bytes(4000, 'x'), 0, 0);
    c->processed(10000);
    EXPECT_EQ(c->state()->answered.through(), 4000u);
    c->processed(3000);
    EXPECT_EQ(c->state()->answered.through(), 4000u);
}

TEST(Core, ParkLogsARefusalAndKeepsTheOldCheckpoint) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    Fixture f;
    auto c = f.core(0);
    c->push_output(base::Bytes(100, 'x'), 0, 0);
    EXPECT_TRUE(c->park(50, bytes("cp"), false));
    EXPECT_FALSE(c->park(101, bytes("late"), false));
    EXPECT_TRUE(capture->contains(
        "pane 9: checkpoint not parked: a checkpoint at 101 is past the output's end at 100"));
    EXPECT_EQ(c->state()->ring.parked(), bytes("cp"));
}

TEST(Core, FetchSendsTheCheckpointThenTheReplay) {
    Fixture f;
    f.attach(1);
    auto c = f.core(0, 1000);
    c->fetch(1, 0);
    EXPECT_EQ(f.sent(1), (std::vector<kp::Record>{kp::Checkpoint{9, 0, {}, 0}}));

    c->push_output(base::Bytes(700, 'a'), 3, 1);
    c->push_output(base::Bytes(500, 'b'), 4, 0);  // the ring now starts at 200
    ASSERT_TRUE(c->park(600, bytes("cp"), false));
    c->fetch(1, 0);
    const std::vector<kp::Record> want = {
        kp::Checkpoint{9, 600, bytes("cp"), 200},
        kp::Output{9, 200, 0, kp::OUTPUT_REPLAYED, base::Bytes(500, 'a')},
        kp::Output{9, 700, 0, kp::OUTPUT_REPLAYED, base::Bytes(500, 'b')},
    };
    EXPECT_EQ(f.sent(1), want);
}

TEST(Core, RecordDescribesThePaneForAWelcome) {
    Fixture f;
    auto c = f.core(0, 100);
    c->push_output(base::Bytes(150, 'x'), 0, 0);
    ASSERT_TRUE(c->park(120, {}, false));
    c->processed(110);
    c->exit(kp::ExitStatus{3, kp::ExitStatus::EXITED});
    auto s = c->state();
    const kp::PaneRecord r = c->record(s);
    EXPECT_EQ(r.id, 9u);
    EXPECT_EQ(r.pid, 321u);
    EXPECT_EQ(r.create_time, 1234567u);
    EXPECT_EQ(r.cols, 80);
    EXPECT_EQ(r.rows, 24);
    EXPECT_EQ(r.out_offset, 150u);
    EXPECT_EQ(r.ring_start, 50u);
    EXPECT_EQ(r.checkpoint_offset, 120u);
    EXPECT_EQ(r.answered_through, 110u);
    EXPECT_EQ(r.spawn, (kp::SpawnRecord{{"sh", "-c", "true"}, "/work"}));
    EXPECT_EQ(r.bin_path, "/opt/bin");
    EXPECT_EQ(r.exited, (kp::ExitStatus{3, kp::ExitStatus::EXITED}));
}

// ---- input and replies ----

TEST(Core, InputIsTypedOnceAndEveryRecordAcknowledgedInOrder) {
    Fixture f;
    auto c = f.core(1);
    std::vector<WriterJob> jobs;
    const JobSink sink = [&](WriterJob j) { jobs.push_back(std::move(j)); };
    c->input(7, 1, bytes("a"), sink);
    c->input(7, 1, bytes("a"), sink);  // repeat
    c->input(7, 5, bytes("b"), sink);
    c->input(7, 3, bytes("c"), sink);  // older
    c->input(8, 1, bytes("d"), sink);  // another client
    const std::vector<WriterJob> want = {
        InputJob{bytes("a"), 7, 1}, AckJob{7, 1}, InputJob{bytes("b"), 7, 5}, AckJob{7, 3},
        InputJob{bytes("d"), 8, 1},
    };
    EXPECT_EQ(jobs, want);

    jobs.clear();
    c->exit(kp::ExitStatus{0, kp::ExitStatus::EXITED});
    c->input(7, 9, bytes("late"), sink);
    EXPECT_TRUE(jobs.empty());  // dropped, not even acknowledged
}

TEST(Core, RepliesAreTypedOncePerOutputOffset) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    Fixture f;
    auto c = f.core(1);
    c->push_output(base::Bytes(200, 'x'), 0, 0);
    std::vector<WriterJob> jobs;
    const JobSink sink = [&](WriterJob j) { jobs.push_back(std::move(j)); };
    struct Step {
        uint64_t through;
        std::string_view bytes;
        bool typed;
        uint64_t mark_after;
    } steps[] = {
        {100, "r1", true, 100},   {100, "r1", false, 100},
        {90, "r0", false, 100},   {150, "", false, 150},  // nothing to type, but the mark rises
        {201, "far", false, 150},                         // past the output's end
        {200, "r2", true, 200},
    };
    for (const auto& s : steps) {
        jobs.clear();
        c->reply(s.through, bytes(s.bytes), sink);
        if (s.typed) {
            EXPECT_EQ(jobs, (std::vector<WriterJob>{RawJob{bytes(s.bytes)}})) << s.through;
        } else {
            EXPECT_TRUE(jobs.empty()) << s.through;
        }
        EXPECT_EQ(c->state()->answered.through(), s.mark_after) << s.through;
    }
    EXPECT_TRUE(
        capture->contains("pane 9: a reply through 201 is past the output's end at 200; dropped"));
}

// ---- fan-out of pane events ----

struct FanCase {
    const char* name;
    bool live_current;
    bool cand_current;
    bool numbering;
    bool pinned;  // the journal's pin is the numbered attempt's
    kp::Record record;
    std::vector<std::pair<uint64_t, uint8_t>> want;  // (brain, kind) in order
};

TEST(Core, SendEventFansOutToTheLiveBrainAndTheCandidate) {
    const kp::Record out = kp::Output{9, 0, 0, 0, bytes("x")};
    const kp::Record sized = kp::Resized{9, 1, 0, kp::Size{100, 30}};
    const kp::Record unsized = kp::Resized{9, 1, 0, std::nullopt};
    const kp::Record exited = kp::Exited{9, kp::ExitStatus{}, 0};
    const uint8_t OUT = kp::Output::KIND, EV = kp::BarrierEvent::KIND;
    const FanCase cases[] = {
        {"live only", true, false, false, false, out, {{1, OUT}}},
        {"both, candidate first", true, true, false, false, out, {{2, OUT}, {1, OUT}}},
        {"candidate only", false, true, false, false, out, {{2, OUT}}},
        {"neither", false, false, false, false, out, {}},
        {"numbered", true, true, true, true, out, {{2, EV}, {1, OUT}}},
        {"numbered resize", true, true, true, true, sized, {{2, EV}, {1, kp::Resized::KIND}}},
        {"numbered resize without size", true, true, true, true, unsized, {{1, kp::Resized::KIND}}},
        {"numbered exit, no live", false, true, true, true, exited, {{2, EV}}},
        {"numbered, pin of another attempt", true, true, true, false, out, {{1, OUT}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.live_current) f.attach(1);
        if (c.cand_current) f.attach(2, true);
        auto core = f.core(1);
        {
            auto s = core->state();
            s->candidate = 2;
            auto journal = std::make_unique<FakeJournal>(44);
            kp::Preparation cp;
            cp.id = 1;
            ASSERT_TRUE(journal->pin(c.pinned ? 6 : 5, cp));
            journal->events.resize(3);
            s->journal = std::move(journal);
            if (c.numbering) s->numbering = 6;
            core->send_event(s, c.record);
        }
        std::vector<std::pair<uint64_t, uint8_t>> got;
        for (uint64_t id : {1, 2}) {
            if (!f.brains.count(id)) continue;
            for (const auto& r : f.sent(id)) got.emplace_back(id, r.kind());
        }
        // Order between brains: the candidate's queue is filled first.
        std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.first > b.first; });
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(Core, ANumberedEventCarriesTheJournalsNumbers) {
    Fixture f;
    f.attach(1);
    f.attach(2, true);
    auto c = f.core(1);
    {
        auto s = c->state();
        s->candidate = 2;
        auto journal = std::make_unique<FakeJournal>(44);
        ASSERT_TRUE(journal->pin(6, kp::Preparation{}));
        s->journal = std::move(journal);
        s->numbering = 6;
    }
    c->push_output(bytes("hello"), 12, 1);
    const auto to_candidate = f.sent(2);
    ASSERT_EQ(to_candidate.size(), 1u);
    const auto* ev = to_candidate[0].get<kp::BarrierEvent>();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->attempt, 6u);
    EXPECT_EQ(ev->pane, 9u);
    EXPECT_EQ(ev->incarnation, 44u);
    EXPECT_EQ(ev->event_seq, 1u);  // recorded before it was sent
    EXPECT_EQ(ev->event, (kp::JournalEvent{kp::barrier::OutputEvent{0, 12, 1, bytes("hello")}}));
    EXPECT_EQ(f.sent(1), (std::vector<kp::Record>{kp::Output{9, 0, 12, 1, bytes("hello")}}));
}

// ---- preparations ----

kp::Preparation preparation(uint64_t id, uint64_t offset, std::string_view blob) {
    return kp::barrier::make_preparation(id, 0, offset, 80, 24, 8, 16, bytes(blob));
}

kp::PreparationKey key_for(const kp::Preparation& p, uint64_t attempt, uint64_t incarnation) {
    return kp::PreparationKey{attempt, 9, incarnation, p.id, p.digest};
}

struct PrepFixture : Fixture {
    std::unique_ptr<Core> c = core(1);
    FakeJournal* journal = nullptr;
    PrepFixture() {
        c->push_output(base::Bytes(100, 'x'), 0, 0);
        auto s = c->state();
        auto j = std::make_unique<FakeJournal>(44);
        journal = j.get();
        s->journal = std::move(j);
        s->candidate = 2;
    }
};

TEST(Core, PrepareParksAProvenPreparation) {
    PrepFixture f;
    const auto p = preparation(3, 60, "state");
    const auto answer = f.c->prepare(1, key_for(p, 6, 44), p, true);
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.key, key_for(p, 6, 44));
    auto s = f.c->state();
    EXPECT_EQ(s->ring.parked_offset(), 60u);
    EXPECT_EQ(s->ring.parked(), bytes("state"));
    EXPECT_EQ(s->ring.start(), 60u);  // compacted
    EXPECT_EQ(f.journal->pinned_attempt(), std::optional<uint64_t>(6));
}

TEST(Core, PrepareRefusesWhatDoesNotFitAndTouchesNothing) {
    const auto p = preparation(3, 60, "state");
    auto other_digest = key_for(p, 6, 44);
    other_digest.checkpoint_digest[0] ^= 1;
    auto other_pane = key_for(p, 6, 44);
    other_pane.pane = 10;
    auto other_id = key_for(p, 6, 44);
    other_id.checkpoint_id = 4;
    struct Case {
        const char* name;
        uint64_t conn;
        kp::PreparationKey key;
    } cases[] = {
        {"from the candidate", 2, key_for(p, 6, 44)},
        {"from no connection", 0, key_for(p, 6, 44)},
        {"another pane", 1, other_pane},
        {"another checkpoint id", 1, other_id},
        {"another digest", 1, other_digest},
        {"another incarnation", 1, key_for(p, 6, 45)},
    };
    for (const auto& c : cases) {
        PrepFixture f;
        EXPECT_FALSE(f.c->prepare(c.conn, c.key, p, false).accepted) << c.name;
        EXPECT_EQ(f.c->state()->ring.parked_offset(), 0u) << c.name;
        EXPECT_EQ(f.journal->pinned_attempt(), std::nullopt) << c.name;
    }
}

TEST(Core, ParkingAPreparationSaysWhyNot) {
    struct Case {
        const char* name;
        uint64_t offset;
        bool tracked;
        uint64_t incarnation;
        std::optional<std::string> pin_refusal;
        std::optional<std::string> want;
    } cases[] = {
        {"ahead",
         101,
         true,
         44,
         {},
         "preparation checkpoint is ahead of output or older than Ring"},
        {"older", 20, true, 44, {}, "preparation checkpoint is ahead of output or older than Ring"},
        {"not tracked", 60, false, 44, {}, "pane events are not tracked"},
        {"incarnation", 60, true, 45, {}, "preparation incarnation mismatch"},
        {"pin refused", 60, true, 44, "preparation event history gap",
         "preparation event history gap"},
        {"parked", 60, true, 44, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        PrepFixture f;
        ASSERT_TRUE(f.c->park(30, {}, false));
        f.journal->refuse = c.pin_refusal;
        if (!c.tracked) f.c->state()->journal.reset();
        EXPECT_EQ(f.c->park_preparation(6, c.incarnation, preparation(3, c.offset, "s"), false),
                  c.want)
            << c.name;
    }
}

TEST(Core, FetchPreparationGivesThePinToTheBrainsOfThePane) {
    PrepFixture f;
    const auto p = preparation(3, 60, "state");
    const auto key = key_for(p, 6, 44);
    ASSERT_TRUE(f.c->prepare(1, key, p, false).accepted);
    EXPECT_EQ(f.c->fetch_preparation(2, key).checkpoint, std::optional<kp::Preparation>(p));
    EXPECT_EQ(f.c->fetch_preparation(1, key).checkpoint, std::optional<kp::Preparation>(p));
    EXPECT_FALSE(f.c->fetch_preparation(3, key).checkpoint);
    EXPECT_FALSE(f.c->fetch_preparation(2, key_for(p, 7, 44)).checkpoint);
    auto wrong_id = key;
    wrong_id.checkpoint_id = 4;
    EXPECT_FALSE(f.c->fetch_preparation(2, wrong_id).checkpoint);
    f.journal->release(6);
    const auto after = f.c->fetch_preparation(2, key);
    EXPECT_EQ(after.key, key);
    EXPECT_FALSE(after.checkpoint);
}

// ---- the reader's room ----

TEST(Core, ALiveBrainTakesEverythingElseTheReaderWaitsForRoom) {
    Fixture f;
    f.attach(1);
    auto c = f.core(1, 1000);
    const std::atomic<bool> go{false};
    c->push_output(base::Bytes(1000, 'x'), 0, 0);
    EXPECT_EQ(c->read_size(go), std::optional<size_t>(MAX_READ));  // full ring, live brain
    c->hold_for_upgrade(true);
    ASSERT_TRUE(c->park(400, {}, false));
    EXPECT_EQ(c->read_size(go), std::optional<size_t>(400));
    c->hold_for_upgrade(false);
    f.box->detach(1);
    EXPECT_EQ(c->read_size(go), std::optional<size_t>(400));
}

// The reader's loop with no brain: a producer pushes as much as the ring
// keeps without loss and waits when it is full. Nothing it produced may be
// lost, however small the ring; the test clock never lets the waits run out,
// so only parks open room.
TEST(Core, TheRoomLimitHoldsTheReaderBackWithoutLosingAByte) {
    Fixture f;
    auto c = f.core(0, 64);
    base::Bytes produced(1000);
    for (size_t i = 0; i < produced.size(); ++i) produced[i] = uint8_t(i * 7 + i / 251);
    std::atomic<bool> stop{false};
    std::atomic<size_t> pushed{0};
    auto reader = *brisel_mux::os::thread::NamedThread::start("pane 9 reader", [&] {
        while (pushed < produced.size()) {
            auto n = c->read_size(stop);
            if (!n) return;
            const size_t take = std::min(*n, produced.size() - pushed);
            c->push_output(base::Bytes(produced.begin() + long(pushed),
                                       produced.begin() + long(pushed + take)),
                           0, 0);
            pushed += take;
        }
    });

    base::Bytes seen;
    uint64_t consumed = 0;
    while (consumed < produced.size()) {
        // Take what is there as a brain would, then park a checkpoint at its
        // end so the reader gets room again.
        {
            auto s = c->state();
            ASSERT_LE(s->ring.start(), consumed) << "output was lost";
            for (const auto& chunk : s->ring.chunks_from(consumed, 17)) {
                seen.insert(seen.end(), chunk.bytes.begin(), chunk.bytes.end());
            }
            consumed = s->ring.end();
            EXPECT_LE(consumed - s->ring.parked_offset(), 64u);
        }
        ASSERT_TRUE(c->park(consumed, {}, consumed % 2 == 0));
        // Wait until the reader has filled the ring again or finished.
        auto settled = [&] {
            auto s = c->state();
            return s->ring.room_without_loss() == 0 || s->ring.end() == produced.size();
        };
        while (consumed < produced.size() && !settled()) std::this_thread::yield();
    }
    reader.join();
    EXPECT_EQ(seen, produced);
}

TEST(Core, AStopEndsTheWaitForRoom) {
    Fixture f;
    auto c = f.core(0, 10);
    c->push_output(base::Bytes(10, 'x'), 0, 0);
    std::atomic<bool> stop{false};
    std::optional<size_t> got = 1;
    auto reader = *brisel_mux::os::thread::NamedThread::start("pane 9 reader",
                                                              [&] { got = c->read_size(stop); });
    stop = true;
    c->notify_room();
    reader.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(Core, TheWaitForRoomEndsOnTheClockAndLooksAgain) {
    Fixture f;
    auto c = f.core(0, 10);
    c->push_output(base::Bytes(10, 'x'), 0, 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    auto reader = *brisel_mux::os::thread::NamedThread::start("pane 9 reader", [&] {
        (void)c->read_size(stop);
        done = true;
    });
    while (c->waits_for_room() == 0) std::this_thread::yield();
    // Open room behind the waiting reader's back, without a notification:
    // the test clock stands still, so only the end of its wait lets it see.
    {
        auto s = c->state();
        ASSERT_TRUE(s->ring.park(10, {}, false));
    }
    EXPECT_FALSE(done);
    f.clock.advance(ROOM_WAIT);
    reader.join();
    EXPECT_TRUE(done);
}

TEST(Core, ExitIsRecordedJournalledAndReportedAtTheOutputEnd) {
    Fixture f;
    f.attach(1);
    auto c = f.core(1);
    c->push_output(bytes("bye"), 0, 0);
    auto journal = std::make_unique<FakeJournal>(1);
    FakeJournal* j = journal.get();
    c->state()->journal = std::move(journal);
    c->exit(kp::ExitStatus{2, kp::ExitStatus::EXITED});
    EXPECT_TRUE(c->is_finished());
    EXPECT_EQ(j->events,
              (std::vector<kp::JournalEvent>{{kp::barrier::ExitEvent{3, kp::ExitStatus{2, 0}}}}));
    const auto sent = f.sent(1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], kp::Record(kp::Exited{9, kp::ExitStatus{2, 0}, 3}));
}

}  // namespace
