// A live upgrade inside one keeper, end to end: a real Keeper with a real
// pane, brains greeted by `accept_brain` over socket pairs, and a candidate
// started by a launcher that only notes the nonce it is given.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "brisel_mux/keeper/brain_link/accept.hpp"
#include "pane/pane_harness.hpp"
#include "test_support/temp_dir.hpp"
#include "upgrade/upgrade_fixture.hpp"

namespace {

using namespace brisel_mux::keeper;
namespace fs = std::filesystem;
namespace kp = mux_proto::kp;
using keeper_test::bytes;
using keeper_test::CapturedLog;
using keeper_test::eventually;
using keeper_test::FakeBrain;

constexpr uint32_t CANDIDATE_PID = 4242;
constexpr uint64_t PANE = 1;

Token token() {
    Token t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i + 3);
    return t;
}

// Notes the nonce and hands back a process that exists only in the test.
class NoteLauncher final : public candidate::Launcher {
public:
    base::Result<std::unique_ptr<upgrade::Child>> start(const brisel_mux::os::exec_fd::Program&,
                                                        const std::vector<std::string>&,
                                                        const upgrade::Nonce& n) override {
        auto child = std::make_unique<upgrade_test::FakeChild>(CANDIDATE_PID);
        std::lock_guard lock(mu);
        nonce = n;
        killed = child->killed;
        reaped = child->reaped;
        return std::unique_ptr<upgrade::Child>(std::move(child));
    }
    void adopt(std::string program, std::vector<std::string>,
               std::unique_ptr<upgrade::Child> child) override {
        std::lock_guard lock(mu);
        adopted = program;
        adopted_pid = child->pid();
    }

    std::mutex mu;
    upgrade::Nonce nonce{};
    std::shared_ptr<bool> killed, reaped;
    std::string adopted;
    uint32_t adopted_pid = 0;
};

// A fake brain greeted by the keeper, with everything the keeper writes to
// it collected on a thread of its own.
class Brain {
public:
    Brain(std::shared_ptr<Keeper> keeper, base::Bytes candidacy) {
        auto [peer, conn] = FakeBrain::connect();
        peer_ = std::move(peer);
        loop_ = std::thread([keeper, conn = conn] { accept_brain(keeper, conn); });
        kp::Hello hello;
        hello.token = base::Bytes(keeper->token.begin(), keeper->token.end());
        hello.brain_version = "e2e";
        hello.candidacy = std::move(candidacy);
        EXPECT_TRUE(peer_->greet(hello));
        EXPECT_TRUE(peer_->expect_magic());
        reader_ = std::thread([this] { collect(); });
    }
    ~Brain() {
        hang_up();
        loop_.join();
        reader_.join();
    }

    void send(const kp::Record& r) { ASSERT_TRUE(peer_->send(r)); }
    void hang_up() { peer_->hang_up(); }

    // The first record of kind T not taken yet, waiting for it.
    template <class T>
    std::optional<T> take() {
        std::optional<T> out;
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (auto it = got_.begin(); it != got_.end(); ++it) {
                if (auto* t = it->get<T>()) {
                    out = std::move(*t);
                    got_.erase(it);
                    return true;
                }
            }
            return ended_;
        });
        return out;
    }
    // Waits for `text` in the pane's output as this brain saw it.
    bool saw_output(const std::string& text) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20),
                            [&] { return output_.find(text) != std::string::npos; });
    }
    bool ended() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
    }

private:
    void collect() {
        for (;;) {
            auto r = peer_->next();
            std::lock_guard lock(mu_);
            if (!r || !*r) {
                ended_ = true;
                cv_.notify_all();
                return;
            }
            if (auto* o = (*r)->get<kp::Output>()) output_.append(o->bytes.begin(), o->bytes.end());
            got_.push_back(std::move(**r));
            cv_.notify_all();
        }
    }

    std::unique_ptr<FakeBrain> peer_;
    std::thread loop_, reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<kp::Record> got_;
    std::string output_;
    bool ended_ = false;
};

// A keeper with a state folder, a live brain and one pane that echoes every
// line typed into it, numbered and pinned for attempt 1.
class Upgrading : public ::testing::Test {
protected:
    void SetUp() override {
        exe = (dir / "brisel-mux").string();
        std::ofstream(exe) << "a newer brain";
        sha = base::to_hex(base::sha256(std::string_view("a newer brain")));

        records::Config config;
        config.clock = &clock;
        auto launch = std::make_unique<NoteLauncher>();
        launcher = launch.get();
        keeper = std::make_shared<Keeper>(
            *brisel_mux::os::instance::Instance::make("e2e"), dir, (dir / "keeper.sock").string(),
            token(), std::string(32, '0'), std::make_shared<BrainSlot>(std::nullopt),
            std::move(config), std::move(launch));
        keeper->any_brain = true;
        ASSERT_NE(keeper->upgrades, nullptr);

        live = std::make_unique<Brain>(keeper, base::Bytes{});
        ASSERT_TRUE(live->take<kp::Welcome>());
        live->send(keeper_test::shell(PANE, "echo ready; while read l; do echo got:$l; done"));
        ASSERT_TRUE(live->saw_output("ready"));
        // Its output flows before its start has entered it in the pane
        // table, which numbering walks.
        ASSERT_TRUE(eventually([&] { return keeper->dispatcher->find(PANE) != nullptr; }));

        live->send(kp::Track{1});
        auto tracked = live->take<kp::Tracked>();
        ASSERT_TRUE(tracked && tracked->accepted && tracked->panes == 1) << log.text();
        live->send(preparation());
        auto prepared = live->take<kp::Prepared>();
        ASSERT_TRUE(prepared && prepared->accepted) << (prepared ? "refused" : "no answer") << "\n"
                                                    << log.text();
    }

    void TearDown() override {
        live.reset();
        candidate.reset();
        for (const auto& pane : keeper->dispatcher->panes()) {
            pane->signal(kp::Sig::Kill, kp::Target::Tree);
            EXPECT_TRUE(eventually([&] { return pane->core().is_finished(); }));
        }
        // The watch notices at its next tick that its attempt is over.
        EXPECT_TRUE(eventually([&] { return !keeper->upgrades->upgrade().read().attempt(); }));
        while (clock.sleepers() > 0) {
            clock.advance(upgrade::WATCH_TICK);
            std::this_thread::yield();
        }
        keeper.reset();
    }

    // The live brain's pin of the pane at its present end.
    kp::Prepare preparation(uint64_t attempt = 1) {
        auto& core = keeper->dispatcher->find(PANE)->core();
        auto s = core.state();
        auto cp = kp::barrier::make_preparation(100, s->journal->last_seq(), s->ring.end(), 80, 24,
                                                0, 0, bytes("MUXC"));
        return kp::Prepare{{attempt, PANE, s->journal->incarnation(), cp.id, cp.digest}, cp, false};
    }

    // The live brain asks for the upgrade and the candidate, brain `number`,
    // attaches with the nonce the launcher was given.
    void attach_candidate(uint64_t attempt = 1, uint64_t number = 2) {
        live->send(kp::SpawnBrain{exe, sha, std::vector<std::string>{"serve"}});
        ASSERT_TRUE(eventually([&] { return keeper->upgrades->upgrade().read().attempt(); }));
        upgrade::Nonce nonce;
        {
            std::lock_guard lock(launcher->mu);
            nonce = launcher->nonce;
        }
        candidate = std::make_unique<Brain>(keeper, base::Bytes(nonce.begin(), nonce.end()));
        auto welcome = candidate->take<kp::Welcome>();
        ASSERT_TRUE(welcome);
        ASSERT_EQ(welcome->panes.size(), 1u);
        EXPECT_EQ(welcome->panes[0].id, PANE);
        auto bound = candidate->take<kp::Bound>();
        ASSERT_TRUE(bound);
        EXPECT_EQ(bound->key.pane, PANE);
        auto tracked = candidate->take<kp::Tracked>();
        ASSERT_TRUE(tracked);
        EXPECT_EQ(*tracked, (kp::Tracked{attempt, true, 1, ""}));
        EXPECT_EQ(live->take<kp::UpgradeState>(),
                  (kp::UpgradeState{2, CANDIDATE_PID, fmt::format("brain {}", number)}));
    }

    // The candidate asks to commit; both brains get the cut.
    std::vector<kp::CutPane> ask_to_commit() {
        candidate->send(kp::Commit{false});
        auto cut = candidate->take<kp::BarrierCut>();
        EXPECT_TRUE(cut);
        if (!cut) return {};
        EXPECT_EQ(live->take<kp::BarrierCut>(), cut);
        EXPECT_EQ(live->take<kp::UpgradeState>(), (kp::UpgradeState{3, CANDIDATE_PID, ""}));
        return cut->panes;
    }

    // Lets the watch look once more, `by` later. Only for a watch that has
    // not been woken before: once asleep again, it could sleep past `by`.
    void tick(base::Millis by) {
        ASSERT_TRUE(eventually([&] { return clock.sleepers() > 0; }));
        clock.advance(by);
    }

    kp::Input key(uint64_t seq, std::string_view line) {
        return kp::Input{PANE, 1, seq, bytes(line)};
    }

    CapturedLog log;
    base::ManualClock clock;
    test_support::TempDir temp{"upgrade-e2e"};
    const fs::path dir = temp.path();
    std::string exe, sha;
    NoteLauncher* launcher = nullptr;
    std::shared_ptr<Keeper> keeper;
    std::unique_ptr<Brain> live, candidate;
};

TEST_F(Upgrading, TheCandidateTakesOverAndTheOldBrainsKeysReachThePane) {
    // Output after the pin reaches the candidate as numbered events.
    live->send(kp::Input{PANE, 2, 1, bytes("pinned\n")});
    ASSERT_TRUE(live->saw_output("got:pinned"));
    attach_candidate();
    auto event = candidate->take<kp::BarrierEvent>();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->pane, PANE);
    const auto cut = ask_to_commit();
    ASSERT_EQ(cut.size(), 1u);

    // Typed into the old brain during the commit window: held, not lost.
    live->send(key(1, "during\n"));
    std::vector<kp::SourceTranscript> sources;
    std::vector<kp::ReadyClaim> claims;
    for (const auto& m : cut) {
        sources.push_back({upgrade_test::claim_of(m), {}});
        claims.push_back(upgrade_test::claim_of(m));
    }
    live->send(kp::SourceFence{1, sources});
    EXPECT_EQ(candidate->take<kp::BarrierTranscript>(), (kp::BarrierTranscript{1, sources}));
    candidate->send(kp::Ready{1, claims});
    auto committed = candidate->take<kp::Committed>();
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->answered_through.size(), 1u);

    candidate->send(kp::Commit{true});
    EXPECT_TRUE(live->take<kp::Superseded>());
    EXPECT_EQ(candidate->take<kp::UpgradeState>(), (kp::UpgradeState{6, CANDIDATE_PID, ""}));
    EXPECT_TRUE(candidate->saw_output("got:during"));
    EXPECT_EQ(keeper->outbox->current(), 2u);
    {
        std::lock_guard lock(launcher->mu);
        EXPECT_EQ(launcher->adopted, exe);
        EXPECT_EQ(launcher->adopted_pid, CANDIDATE_PID);
    }
    // The take-over is logged after its answers have gone out.
    EXPECT_TRUE(
        eventually([&] { return log.contains("brain 2 (pid 4242) took over from brain 1 "); }));
    EXPECT_TRUE(eventually([&] {
        return log.contains(
            "of the old brain's held records 1 keys, sizes and signals were "
            "carried out and 0 dropped");
    }));
    // The new live brain types on. What the superseded one still sends is
    // dropped, until it has gone on for too long.
    candidate->send(key(2, "after\n"));
    EXPECT_TRUE(candidate->saw_output("got:after"));
    live->send(key(3, "late\n"));
    ASSERT_TRUE(eventually(
        [&] { return log.contains("brain 1 was superseded; what it still sends is dropped"); }));
    tick(records::SUPERSEDED_GRACE);
    live->send(kp::Ping{5});
    EXPECT_TRUE(live->ended());
    EXPECT_TRUE(eventually([&] {
        return log.contains(
            "a KP connection ended: brain 1 was superseded and still sends 30 s on");
    }));
}

TEST_F(Upgrading, AStalledAttemptIsUndoneAtItsLimits) {
    struct Case {
        const char* name;
        bool ask;
        base::Millis wait;
        std::string words;
    };
    const Case cases[] = {
        {"never asks", false, base::Millis(10000),
         "the candidate did not ask to commit within 10 s"},
        {"never takes over", true, base::Millis(3000),
         "the candidate did not take over within 3 s of asking to commit"},
    };
    uint64_t attempt = 1, number = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attach_candidate(attempt, number);
        if (c.ask) {
            ask_to_commit();
            live->send(key(1, std::string(c.name) + "\n"));
            // Frozen, not typed: it reaches the pane only with the undo.
            ASSERT_TRUE(eventually([&] {
                auto r = keeper->upgrades->upgrade().read();
                std::lock_guard lock(r.attempt()->frozen_mu);
                return r.attempt()->frozen.records.size() == 1;
            }));
        }
        tick(c.wait);
        EXPECT_EQ(live->take<kp::UpgradeState>(), (kp::UpgradeState{4, CANDIDATE_PID, c.words}));
        EXPECT_TRUE(candidate->ended());
        EXPECT_TRUE(*launcher->killed);
        EXPECT_TRUE(*launcher->reaped);
        if (c.ask) {
            EXPECT_TRUE(live->saw_output("got:never takes over"));
            EXPECT_TRUE(log.contains("; candidate pid 4242 ended, 1 held records carried out"));
        }
        candidate.reset();
        // The next attempt numbers the pane afresh.
        live->send(kp::Track{++attempt});
        ASSERT_TRUE(live->take<kp::Tracked>());
        live->send(preparation(attempt));
        ASSERT_TRUE(live->take<kp::Prepared>());
        ++number;
    }
}

TEST_F(Upgrading, StagedRepliesOverTheirLimitFailTheAttempt) {
    attach_candidate();
    ask_to_commit();
    candidate->send(kp::Reply{PANE, 1, base::Bytes(upgrade::STAGED_MAX_WEIGHT, 'r')});
    ASSERT_TRUE(eventually([&] {
        auto r = keeper->upgrades->upgrade().read();
        return r.attempt() && r.attempt()->over_limits();
    }));
    tick(upgrade::WATCH_TICK);
    EXPECT_EQ(live->take<kp::UpgradeState>(),
              (kp::UpgradeState{4, CANDIDATE_PID, std::string(upgrade::STAGING_EXCEEDED)}));
}

TEST_F(Upgrading, TheCandidateLeavingBeforeTheCommitFailsTheAttempt) {
    attach_candidate();
    // Before its ask, the candidate may only read: its keys are dropped.
    candidate->send(key(9, "nope\n"));
    EXPECT_TRUE(eventually([&] {
        return log.contains("brain 2: a 0x03 the upgrade does not let through is dropped");
    }));
    candidate->hang_up();
    EXPECT_EQ(live->take<kp::UpgradeState>(),
              (kp::UpgradeState{4, CANDIDATE_PID, "the candidate's connection ended (closed)"}));
    EXPECT_TRUE(log.contains("brain 2 detached"));
    // The live brain goes on serving the pane.
    live->send(key(1, "still\n"));
    EXPECT_TRUE(live->saw_output("got:still"));
}

namespace gate {

using keeper_upgrades::KeeperUpgrades;
using upgrade_test::CANDIDATE;
using upgrade_test::LIVE;

constexpr uint64_t SUPERSEDED = 7, CUT_OFF = 8;

// The keeper's upgrade side over an outbox with a live brain and a candidate
// whose attempt is open.
struct Gated {
    upgrade_test::Keeper k;
    KeeperUpgrades ups{k.box, std::make_unique<NoteLauncher>(), k.clock};
    upgrade::Attempt* attempt = nullptr;

    explicit Gated(bool open = true, bool asked = false) {
        k.attach_live();
        {
            auto w = ups.upgrade().write();
            w.retire(SUPERSEDED, false);
            w.retire(CUT_OFF, true);
        }
        if (!open) return;
        auto a = std::make_unique<upgrade::Attempt>(
            upgrade_test::NONCE, "/b", std::vector<std::string>{}, LIVE, k.clock.now());
        attempt = a.get();
        a->candidate = CANDIDATE;
        if (asked) a->asked_commit = k.clock.now();
        ups.upgrade().open(std::move(a));
    }
    size_t frozen() {
        std::lock_guard lock(attempt->frozen_mu);
        return attempt->frozen.records.size();
    }
    size_t staged() {
        std::lock_guard lock(attempt->staged_mu);
        return attempt->staged.records.size();
    }
};

TEST(UpgradeGate, WhatEachSenderMayDoWhileAnAttemptRuns) {
    enum Went { On, Frozen, Staged, Dropped };
    struct Case {
        const char* name;
        bool open, asked;
        uint64_t conn;
        kp::Record record;
        Went went;
    };
    const kp::Record input = kp::Input{1, 1, 1, bytes("k")};
    const kp::Record reply = kp::Reply{1, 1, bytes("r")};
    const Case cases[] = {
        {"no attempt", false, false, LIVE, input, On},
        {"superseded key", false, false, SUPERSEDED, input, On},
        {"superseded resize", false, false, SUPERSEDED, kp::Resize{1, 1, 80, 24}, On},
        {"superseded ping", false, false, SUPERSEDED, kp::Ping{1}, Dropped},
        {"cut-off key", false, false, CUT_OFF, input, Dropped},
        {"live before the ask", true, false, LIVE, input, On},
        {"live after the ask", true, true, LIVE, kp::Query{1, kp::Question::Pids}, Frozen},
        {"candidate fetch", true, false, CANDIDATE, kp::Fetch{1, 0}, On},
        {"candidate ping after the ask", true, true, CANDIDATE, kp::Ping{2}, On},
        {"candidate key", true, true, CANDIDATE, input, Dropped},
        {"candidate reply before the ask", true, false, CANDIDATE, reply, Dropped},
        {"candidate reply after the ask", true, true, CANDIDATE, reply, Staged},
        {"candidate processed after the ask", true, true, CANDIDATE, kp::Processed{1, 1}, Staged},
        {"candidate hello", true, true, CANDIDATE, kp::Hello{}, Dropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Gated g(c.open, c.asked);
        kp::Record record = c.record;
        const bool on = g.ups.admit(c.conn, record);
        EXPECT_EQ(on, c.went == On);
        if (c.open) {
            EXPECT_EQ(g.frozen(), c.went == Frozen ? 1u : 0u);
            EXPECT_EQ(g.staged(), c.went == Staged ? 1u : 0u);
        }
        EXPECT_EQ(log.contains(fmt::format("brain {}: a {:#04x} the upgrade does not let through "
                                           "is dropped",
                                           c.conn, c.record.kind())),
                  c.went == Dropped);
        EXPECT_EQ(g.ups.superseded(c.conn), c.conn == SUPERSEDED);
    }
}

// Stands in for the keeper hand-off's gate.
class FakeGate final : public handoff::Gate {
public:
    void request(uint64_t conn, const kp::Handoff&, bool upgrade_busy) override {
        asked.emplace_back(conn, upgrade_busy);
    }
    bool running() const override { return run; }
    bool take_mark(uint64_t token) override { return run && token == kp::HANDOFF_MARK; }
    bool hold(uint64_t, kp::Record&) override { return run && ++held > 0; }

    bool run = false;
    int held = 0;
    std::vector<std::pair<uint64_t, bool>> asked;
};

TEST(UpgradeGate, AHandoffGoesThroughTheGateWhenThereIsOne) {
    Gated g(false);
    const kp::Record handoff = kp::Handoff{"/b", "00", {}};
    // Without a gate, the keeper has nothing to hand on with.
    EXPECT_FALSE(g.ups.request(LIVE, handoff));
    EXPECT_EQ(g.k.sent(LIVE),
              (std::vector<kp::Record>{kp::HandoffState{
                  kp::HANDOFF_REFUSED, "this keeper was started without a configuration to hand on",
                  0}}));
    EXPECT_FALSE(g.ups.take_mark(kp::HANDOFF_MARK));

    FakeGate gate;
    g.ups.set_gate(&gate);
    EXPECT_FALSE(g.ups.request(LIVE, handoff));
    g.ups.upgrade().begin_start();
    EXPECT_FALSE(g.ups.request(LIVE, handoff));
    g.ups.upgrade().end_start();
    EXPECT_EQ(gate.asked, (std::vector<std::pair<uint64_t, bool>>{{LIVE, false}, {LIVE, true}}));

    // While it runs, the gate takes the mark and holds records, and no
    // upgrade starts.
    gate.run = true;
    EXPECT_TRUE(g.ups.take_mark(kp::HANDOFF_MARK));
    EXPECT_FALSE(g.ups.take_mark(1));
    kp::Record input = kp::Input{1, 1, 1, bytes("k")};
    EXPECT_FALSE(g.ups.admit(LIVE, input));
    bool carried = false;
    g.ups.pass(LIVE, input, [&](kp::Record&) {
        carried = true;
        return std::optional<std::string>();
    });
    EXPECT_FALSE(carried);
    EXPECT_EQ(gate.held, 2);
    EXPECT_FALSE(g.ups.request(LIVE, kp::SpawnBrain{"/b", "00", {}}));
    EXPECT_EQ(g.k.sent(LIVE),
              (std::vector<kp::Record>{kp::UpgradeState{5, 0, "a keeper handoff is under way"}}));
}

// A hand-off gate whose hold is switched while the keeper holds still, and
// whose look at the hold can be paused after it has decided.
class SwitchedGate final : public handoff::Gate {
public:
    void request(uint64_t, const kp::Handoff&, bool) override {}
    bool running() const override { return true; }
    bool take_mark(uint64_t) override { return false; }
    bool hold(uint64_t, kp::Record&) override {
        std::unique_lock lock(mu);
        const bool held = on;
        if (pause_next) {
            pause_next = false;
            paused = true;
            cv.notify_all();
            cv.wait(lock, [&] { return go; });
        }
        return held;
    }

    std::mutex mu;
    std::condition_variable cv;
    bool on = false;
    bool pause_next = true;
    bool paused = false;
    bool go = false;
    std::vector<std::string> events;  // under mu
};

TEST(UpgradeGate, TheHandoffHoldIsSwitchedBetweenRecordsNeverInsideOne) {
    Gated g(false);
    SwitchedGate gate;
    g.ups.set_gate(&gate);
    // A key passes the gate while the hold is off; its look at the hold is
    // paused just after it decided.
    std::thread key([&] {
        kp::Record input = kp::Input{1, 1, 1, bytes("k")};
        (void)g.ups.pass(LIVE, input, [&](kp::Record&) {
            std::lock_guard lock(gate.mu);
            gate.events.emplace_back("key carried out");
            return std::optional<std::string>();
        });
    });
    {
        std::unique_lock lock(gate.mu);
        gate.cv.wait(lock, [&] { return gate.paused; });
    }
    // The hand-off switches its hold on meanwhile.
    std::thread handoff([&] {
        g.ups.exclusive([&] {
            std::lock_guard lock(gate.mu);
            gate.on = true;
            gate.events.emplace_back("hold switched on");
            gate.cv.notify_all();
        });
    });
    {
        // The switch must wait for the key; it is given a while to show
        // that it does not.
        std::unique_lock lock(gate.mu);
        gate.cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return gate.on; });
        gate.go = true;
        gate.cv.notify_all();
    }
    key.join();
    handoff.join();
    EXPECT_EQ(gate.events, (std::vector<std::string>{"key carried out", "hold switched on"}));
    // Every record after the switch is held.
    kp::Record later = kp::Input{1, 1, 2, bytes("l")};
    EXPECT_FALSE(g.ups.admit(LIVE, later));
}

}  // namespace gate

}  // namespace
