// The keeper's record dispatch: what it answers, drops and refuses.
#include "brisel_mux/keeper/brain_link/records.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "pane/pane_harness.hpp"

namespace {

using namespace brisel_mux::keeper;
using keeper_test::bytes;
using keeper_test::CapturedLog;
using keeper_test::FakeBrain;
namespace kp = mux_proto::kp;

// A keeper whose only brain, number 1, is a queue the test drains.
struct Keeper {
    explicit Keeper(uint16_t version = kp::HIGHEST_VERSION, records::Config config = {}) {
        auto [p, c] = FakeBrain::connect();
        peer = std::move(p);
        conn = std::move(c);
        auto [slot, receiver] = outbox::make_slot(1, version, conn);
        rx = std::move(receiver);
        (void)box->attach(std::move(slot));
        keeper = std::make_shared<records::Dispatcher>(box, std::move(config));
    }
    std::optional<std::string> handle(const kp::Record& r) { return keeper->handle(1, r); }
    std::vector<kp::Record> sent() {
        std::vector<kp::Record> out;
        while (auto q = rx.try_recv()) out.push_back(std::move(q->record));
        return out;
    }

    std::shared_ptr<outbox::Outbox> box = std::make_shared<outbox::Outbox>();
    std::unique_ptr<FakeBrain> peer;
    std::shared_ptr<brisel_mux::os::pipe::PipeConn> conn;
    Receiver<outbox::Queued> rx;
    std::shared_ptr<records::Dispatcher> keeper;
};

TEST(Records, FramesThatEndTheConnection) {
    struct Case {
        mux_proto::Frame frame;
        uint16_t version;
        std::string words;
    } cases[] = {
        {{3, kp::Ping::KIND, kp::Record(kp::Ping{1}).payload()}, 5, "a KP frame on stream 3"},
        {{0, kp::Output::KIND, kp::Record(kp::Output{1, 0, 0, 0, {}}).payload()},
         5,
         "a brain sent kind 0x43, which only a keeper sends"},
        {{0, kp::Hello::KIND, kp::Record(kp::Hello{}).payload()}, 5, "a second Hello"},
        {{0, kp::ParkSync::KIND, kp::Record(kp::ParkSync{1, 0, {}, 9}).payload()},
         3,
         "ParkSync requires negotiated KP4"},
        {{0, kp::Track::KIND, kp::Record(kp::Track{1}).payload()},
         4,
         "Track requires negotiated KP5"},
        {{0, kp::Ready::KIND, kp::Record(kp::Ready{1, {}}).payload()},
         4,
         "Ready requires negotiated KP5"},
    };
    for (const auto& c : cases) {
        Keeper k(c.version);
        EXPECT_EQ(k.keeper->handle_frame(1, c.frame), c.words);
        EXPECT_TRUE(k.sent().empty()) << c.words;
    }
    // A payload that does not decode ends it with the decoder's words.
    Keeper k;
    const auto broken = k.keeper->handle_frame(1, {0, kp::Input::KIND, {1, 2}});
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->empty());
}

TEST(Records, AnUnknownSkippableKindIsDropped) {
    Keeper k;
    EXPECT_EQ(k.keeper->handle_frame(1, {0, 0x90, {1, 2, 3}}), std::nullopt);
    EXPECT_TRUE(k.sent().empty());
}

TEST(Records, AnswersForPanesTheKeeperDoesNotHold) {
    CapturedLog log;
    Keeper k;
    kp::PreparationKey key;
    key.pane = 9;
    const std::vector<kp::Record> script = {kp::ParkSync{9, 0, bytes("cp"), 4},
                                            kp::Query{9, kp::Question::Pids},
                                            kp::Prepare{key, {}, false},
                                            kp::FetchPreparation{key},
                                            kp::Ping{77},
                                            kp::Input{9, 1, 1, {}},
                                            kp::Close{9, 0},
                                            kp::Fetch{9, 0},
                                            kp::Credit{9, 100}};
    for (const auto& r : script) {
        EXPECT_EQ(k.handle(r), std::nullopt) << r.name();
    }
    const std::vector<kp::Record> expected = {
        kp::Parked{9, 4, false}, kp::QueryResult{9, kp::Question::Pids, {}},
        kp::Prepared{key, false}, kp::FetchedPreparation{key, std::nullopt}, kp::Pong{77}};
    EXPECT_EQ(k.sent(), expected);
    EXPECT_TRUE(log.contains("no pane 9; a record for it is dropped"));
    EXPECT_TRUE(log.contains("no pane 9 to close"));
}

TEST(Records, UpgradeAndHandoffRequestsAreRefused) {
    CapturedLog log;
    Keeper k;
    EXPECT_EQ(k.handle(kp::SpawnBrain{"brain", "", std::nullopt}), std::nullopt);
    EXPECT_EQ(k.handle(kp::Handoff{"keeper", "", std::nullopt}), std::nullopt);
    EXPECT_EQ(k.handle(kp::Commit{false}), std::nullopt);
    EXPECT_EQ(k.handle(kp::SourceFence{3, {}}), std::nullopt);
    EXPECT_EQ(k.handle(kp::Track{0}), std::nullopt);
    EXPECT_EQ(k.handle(kp::Untrack{0}), std::nullopt);
    const std::vector<kp::Record> expected = {
        kp::UpgradeState{5, 0, "this keeper has no state directory to start a brain in"},
        kp::HandoffState{kp::HANDOFF_REFUSED,
                         "this keeper was started without a configuration to hand on", 0},
        kp::Tracked{0, false, 0, "only the live brain may number events for an upgrade"}};
    EXPECT_EQ(k.sent(), expected);
    EXPECT_TRUE(log.contains("brain 1's upgrade refused: this keeper has no state directory"));
    EXPECT_TRUE(log.contains("brain 1: a Commit with no upgrade under way is dropped"));
    EXPECT_TRUE(log.contains("brain 1: a SourceFence with no upgrade under way is dropped"));

    Keeper old(4);
    EXPECT_EQ(old.handle(kp::SpawnBrain{"brain", "", std::nullopt}), std::nullopt);
    EXPECT_EQ(old.sent(), (std::vector<kp::Record>{kp::UpgradeState{
                              5, 0,
                              "live upgrade deferred: fixed event barriers require "
                              "negotiated KP5"}}));
}

TEST(Records, ASpawnIsReportedNotStartedWhileTheKeeperHasNoConsole) {
    records::Config config;
    config.console_refusal = "no console here";
    Keeper k(kp::HIGHEST_VERSION, config);
    kp::Spawn spawn;
    spawn.pane = 3;
    spawn.argv = {"/bin/true"};
    EXPECT_EQ(k.handle(spawn), std::nullopt);
    EXPECT_EQ(k.sent(), (std::vector<kp::Record>{
                            kp::Exited{3, kp::ExitStatus{5, kp::ExitStatus::NOT_STARTED}, 0}}));
    EXPECT_EQ(k.keeper->find(3), nullptr);
    EXPECT_TRUE(k.keeper->wait_for_starts(base::Millis(0)));
}

// Records an upgrade or a hand-off held back come out as a Spawn and then
// keys for its pane: the keys wait for the pane's start, and a record that
// arrives after them comes after them.
TEST(Records, HeldRecordsWaitForTheirPanesStartLikeFreshOnes) {
    keeper_test::HeldStarts starts;
    records::Config config;
    starts.install(config);
    CapturedLog log;
    keeper_test::PaneHarness h(std::move(config));
    auto& keeper = h.keeper();
    EXPECT_EQ(keeper.carry_out_held(1, keeper_test::shell(4, "stty -echo; exec cat")),
              std::nullopt);
    EXPECT_EQ(keeper.carry_out_held(1, kp::Input{4, 1, 1, bytes("one\n")}), std::nullopt);
    EXPECT_EQ(keeper.carry_out_held(1, kp::Resize{4, 7, 90, 30}), std::nullopt);
    h.send(kp::Input{4, 1, 2, bytes("two\n")});
    h.send(kp::Ping{1});
    ASSERT_TRUE(h.wait_for([](const std::vector<kp::Record>& got) {
        return std::any_of(got.begin(), got.end(),
                           [](const kp::Record& r) { return r.get<kp::Pong>() != nullptr; });
    }));
    starts.release();
    ASSERT_TRUE(h.wait_output(4, "two"));
    const auto out = h.output(4);
    EXPECT_LT(out.find("one"), out.find("two"));
    std::vector<uint64_t> acked;
    std::optional<kp::Resized> resized;
    for (const auto& r : h.received()) {
        if (const auto* a = r.get<kp::InputAck>()) acked.push_back(a->input_seq);
        if (const auto* s = r.get<kp::Resized>()) resized = *s;
    }
    EXPECT_EQ(acked, (std::vector<uint64_t>{1, 2}));
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->generation, 7u);
    EXPECT_FALSE(log.contains("a record for it is dropped")) << log.text();
}

TEST(RecordLoop, EndsWithTheStreamOrACutOffAndDetachesTheBrain) {
    CapturedLog log;
    {
        Keeper k;
        ASSERT_TRUE(k.peer->send(kp::Ping{5}));
        k.peer->hang_up();
        EXPECT_EQ(records::run_record_loop(*k.keeper, 1, *k.conn), std::nullopt);
        EXPECT_EQ(k.box->current(), 0u);
        EXPECT_EQ(k.sent(), (std::vector<kp::Record>{kp::Pong{5}}));
        EXPECT_TRUE(log.contains("brain 1 detached"));
    }
    {
        // Brain 2 is attached nowhere: its first frame cuts it off.
        Keeper k;
        ASSERT_TRUE(k.peer->send(kp::Ping{5}));
        EXPECT_EQ(records::run_record_loop(*k.keeper, 2, *k.conn), "brain 2 was cut off");
        EXPECT_TRUE(k.sent().empty());
    }
    {
        Keeper k;
        ASSERT_TRUE(k.peer->send(kp::Hello{}));
        EXPECT_EQ(records::run_record_loop(*k.keeper, 1, *k.conn), "a second Hello");
        EXPECT_EQ(k.box->current(), 0u);
    }
}

}  // namespace
