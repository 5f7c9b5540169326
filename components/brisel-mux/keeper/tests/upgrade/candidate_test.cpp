#include "brisel_mux/keeper/upgrade/candidate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log.hpp"
#include "base/sha256.hpp"
#include "brisel_mux/keeper/upgrade/candidate_launch.hpp"
#include "os/fs.hpp"
#include "os/listen_fds.hpp"
#include "os/lock.hpp"
#include "test_support/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"
#include "upgrade/upgrade_fixture.hpp"

namespace {

using namespace upgrade_test;
using candidate::Requests;
namespace fs = std::filesystem;

TEST(CandidateDigest, OnlyTheWholeDigestMatches) {
    const std::string d = base::to_hex(base::sha256(std::string_view("brain")));
    struct Case {
        std::string expected;
        bool matches;
    };
    std::string upper = d;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {d, true},
        {upper, true},
        {"  " + d + "\n", true},
        {d.substr(0, 8), false},
        {d.substr(0, 63), false},
        {d + "0", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(candidate::digest_matches(d, c.expected), c.matches);
    }
}

class FakeLauncher final : public candidate::Launcher {
public:
    base::Result<std::unique_ptr<upgrade::Child>> start(const brisel_mux::os::exec_fd::Program& p,
                                                        const std::vector<std::string>& args,
                                                        const upgrade::Nonce& n) override {
        started_sha = p.sha256();
        started_args = args;
        nonce = n;
        return std::unique_ptr<upgrade::Child>(std::make_unique<FakeChild>(CANDIDATE_PID));
    }
    void adopt(std::string program, std::vector<std::string>,
               std::unique_ptr<upgrade::Child> child) override {
        adopted = program;
        adopted_pid = child->pid();
    }
    std::string started_sha;
    std::vector<std::string> started_args;
    upgrade::Nonce nonce{};
    std::string adopted;
    uint32_t adopted_pid = 0;
};

// A keeper with two numbered, pinned panes, a brain build on disk and the
// request handling over them.
struct Fixture : Keeper {
    FakeLauncher launcher;
    std::optional<Requests> requests;
    test_support::TempDir temp{"candidate"};
    const fs::path dir = temp.path();
    std::string exe, sha;
    std::shared_ptr<core::Core> a, b;

    explicit Fixture(bool has_state_dir = true) {
        requests.emplace(up, launcher, has_state_dir);
        exe = (dir / "brisel-mux").string();
        std::ofstream(exe) << "a newer brain";
        sha = base::to_hex(base::sha256(std::string_view("a newer brain")));
        attach_live();
        a = pane(5, 100);
        b = pane(6, 40);
        up.track(LIVE, 1);
        prepare(*a, 1);
        prepare(*b, 1);
        sent(LIVE);
    }
    ~Fixture() {
        // A watch still running ends with its attempt, at its next tick.
        up.undo_unwatched();
        std::atomic<bool> done{false};
        std::thread joiner([&] {
            requests.reset();
            done = true;
        });
        while (!done) {
            if (clock.sleepers() > 0) clock.advance(upgrade::WATCH_TICK);
            std::this_thread::yield();
        }
        joiner.join();
    }
    // The candidate started, attached and bound.
    void start() {
        requests->start_candidate(LIVE, exe, sha, {"serve"});
        ASSERT_TRUE(up.read().attempt());
        ASSERT_FALSE(up.attach_candidate(slot(CANDIDATE), launcher.nonce));
        up.bind_candidate(CANDIDATE);
        sent(CANDIDATE);
        sent(LIVE);
    }
    std::vector<kp::ReadyClaim> claims(const std::vector<kp::CutPane>& cut) {
        std::vector<kp::ReadyClaim> out;
        for (const auto& m : cut) out.push_back(claim_of(m));
        return out;
    }
};

TEST(CandidateSpawnBrain, Refusals) {
    struct Case {
        const char* name;
        uint64_t conn;
        uint16_t version;
        bool state_dir;
        std::function<void(Fixture&)> before;
        std::string words;
    };
    const auto nothing = [](Fixture&) {};
    const std::vector<Case> cases = {
        {"not the live brain", 9, 5, true, nothing, "only the live brain may ask for an upgrade"},
        {"KP 4", LIVE, 4, true, nothing,
         "live upgrade deferred: fixed event barriers require negotiated KP5"},
        {"no state folder", LIVE, 5, false, nothing,
         "this keeper has no state directory to start a brain in"},
        {"a hand-off", LIVE, 5, true, [](Fixture& f) { f.requests->handing_off = true; },
         "a keeper handoff is under way"},
        {"an attempt open", LIVE, 5, true, [](Fixture& f) { f.start(); },
         "an upgrade is already under way"},
        {"a start running", LIVE, 5, true, [](Fixture& f) { f.up.begin_start(); },
         "an upgrade is already under way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.state_dir);
        if (c.version != 5) {
            f.box->detach(LIVE);
            f.attach_live(LIVE, c.version);
        }
        c.before(f);
        f.requests->spawn_brain(c.conn, kp::SpawnBrain{f.exe, f.sha, {}});
        if (c.conn == LIVE) {
            EXPECT_EQ(f.sent(LIVE), (std::vector<kp::Record>{kp::UpgradeState{5, 0, c.words}}));
        }
    }
}

TEST(CandidateSpawnBrain, ABuildThatIsNotTheNamedOneIsRefused) {
    Fixture f;
    const std::string prefix = f.sha.substr(0, 8);
    f.requests->start_candidate(LIVE, f.exe, prefix, {});
    EXPECT_FALSE(f.up.read().attempt());
    EXPECT_FALSE(f.up.starting());
    EXPECT_FALSE(f.a->state()->held);
    const auto refused = f.sent_of<kp::UpgradeState>(LIVE);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].phase, 5);
    EXPECT_EQ(refused[0].words,
              fmt::format("{} is not the build {} names ({})", f.exe, prefix, f.sha));
}

TEST(CandidateSpawnBrain, StartsTheCheckedBuildOnItsOwnThread) {
    Fixture f;
    f.requests->spawn_brain(LIVE, kp::SpawnBrain{f.exe, f.sha, std::vector<std::string>{"serve"}});
    while (f.up.starting()) std::this_thread::yield();
    ASSERT_TRUE(f.up.read().attempt());
    EXPECT_EQ(f.launcher.started_sha, f.sha);
    EXPECT_EQ(f.launcher.started_args, std::vector<std::string>{"serve"});
    EXPECT_EQ(f.up.read().attempt()->nonce, f.launcher.nonce);
    EXPECT_TRUE(f.a->state()->held);
    f.requests->connection_ended(LIVE, std::nullopt);
    EXPECT_FALSE(f.up.read().attempt());
}

TEST(CandidateCommit, TheCandidateTakesOverEveryPane) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    Fixture f;
    f.start();
    f.requests->commit(CANDIDATE, false);
    const auto cut = f.sent_of<kp::BarrierCut>(CANDIDATE).at(0);
    EXPECT_EQ(f.sent(LIVE), (std::vector<kp::Record>{cut, kp::UpgradeState{3, CANDIDATE_PID, ""}}));
    f.requests->commit(CANDIDATE, false);  // a second ask changes nothing
    EXPECT_TRUE(f.sent(LIVE).empty());

    // Meanwhile the old brain types and the candidate answers.
    f.up.read().attempt()->freeze(kp::Input{5, 1, 1, {'k'}});
    f.up.read().attempt()->freeze(kp::Park{5, 100, {}, false});
    f.up.read().attempt()->stage(kp::Reply{5, 100, {'r'}});

    std::vector<kp::SourceTranscript> sources;
    for (const auto& c : f.claims(cut.panes)) sources.push_back({c, {}});
    ASSERT_TRUE(f.requests->source_fence(LIVE, kp::SourceFence{1, sources}));
    EXPECT_EQ(f.sent(CANDIDATE), (std::vector<kp::Record>{kp::BarrierTranscript{1, sources}}));
    ASSERT_TRUE(f.requests->ready(CANDIDATE, kp::Ready{1, f.claims(cut.panes)}));
    const std::vector<kp::PaneThrough> answered = {{5, 0}, {6, 0}};
    EXPECT_EQ(f.sent(CANDIDATE), (std::vector<kp::Record>{kp::Committed{answered}}));

    f.requests->commit(CANDIDATE, true);
    EXPECT_FALSE(f.up.read().attempt());
    EXPECT_EQ(f.box->current(), CANDIDATE);
    EXPECT_EQ(f.box->candidate(), 0u);
    EXPECT_EQ(f.a->state()->live, CANDIDATE);
    EXPECT_FALSE(f.a->state()->held);
    EXPECT_FALSE(f.up.numbering());
    EXPECT_EQ(f.up.read().retired().back(), (upgrade::Retired{LIVE, false}));
    EXPECT_EQ(f.launcher.adopted, f.exe);
    EXPECT_EQ(f.launcher.adopted_pid, CANDIDATE_PID);
    EXPECT_EQ(f.sent(LIVE), (std::vector<kp::Record>{kp::Superseded{}}));
    EXPECT_EQ(f.sent(CANDIDATE), (std::vector<kp::Record>{kp::UpgradeState{6, CANDIDATE_PID, ""}}));
    // The candidate's reply first, then the old brain's key; its park is dropped.
    const std::vector<std::pair<uint64_t, kp::Record>> carried = {
        {CANDIDATE, kp::Reply{5, 100, {'r'}}}, {LIVE, kp::Input{5, 1, 1, {'k'}}}};
    EXPECT_EQ(f.host.carried, carried);
    EXPECT_TRUE(capture->contains(
        "brain 2 (pid 4242) took over from brain 1 0 ms after it was started; of the old "
        "brain's held records 1 keys, sizes and signals were carried out and 1 dropped"));
}

TEST(CandidateCommit, FailuresUndoTheAttempt) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> act;
        std::string reason;  // empty: the attempt stays
    };
    const std::vector<Case> cases = {
        {"taken before any ask", [](Fixture& f) { f.requests->commit(CANDIDATE, true); }, ""},
        {"taken before the proof",
         [](Fixture& f) {
             f.requests->commit(CANDIDATE, false);
             f.requests->commit(CANDIDATE, true);
         },
         "the candidate took over before its cut was proven"},
        {"asked without numbering",
         [](Fixture& f) {
             f.up.end_numbering();
             f.requests->commit(CANDIDATE, false);
         },
         "no source preparation is pinned for the cut"},
        {"a commit from the live brain", [](Fixture& f) { f.requests->commit(LIVE, false); }, ""},
        {"the candidate closed",
         [](Fixture& f) { f.requests->connection_ended(CANDIDATE, std::nullopt); },
         "the candidate's connection ended (closed)"},
        {"the asker's connection failed",
         [](Fixture& f) { f.requests->connection_ended(LIVE, "a frame over the limit"); },
         "the brain that asked for it went (a frame over the limit)"},
        {"a fence with too few transcripts",
         [](Fixture& f) {
             f.requests->commit(CANDIDATE, false);
             ASSERT_TRUE(f.requests->source_fence(LIVE, kp::SourceFence{1, {}}));
         },
         "the cut is not proven: 0 source transcripts for 2 cut panes"},
        {"a Ready with no cut",
         [](Fixture& f) {
             ASSERT_TRUE(f.requests->ready(CANDIDATE, kp::Ready{1, {}}));
         },
         "the cut is not proven: a Ready for attempt 1, which has no open cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.start();
        c.act(f);
        EXPECT_EQ(!f.up.read().attempt(), !c.reason.empty());
        if (!c.reason.empty()) {
            bool undone = false;
            for (const auto& s : f.sent_of<kp::UpgradeState>(LIVE)) {
                undone = undone || (s.phase == 4 && s.words == c.reason);
            }
            EXPECT_TRUE(undone);
        }
    }
}

TEST(CandidateCommit, FenceAndReadyBelowKp5EndTheConnection) {
    Fixture f;
    f.box->detach(LIVE);
    f.attach_live(LIVE, 4);
    EXPECT_EQ(f.requests->source_fence(LIVE, {}).error(), "SourceFence requires negotiated KP5");
    EXPECT_EQ(f.requests->ready(LIVE, {}).error(), "Ready requires negotiated KP5");
}

// The real launcher on a script: the candidate runs from the checked file
// with its arguments, in the state folder, with the nonce as its marker and
// the instance's listeners, and counts as a brain of the keeper until it is
// reaped.
TEST(CandidateLaunch, TheCandidateGetsTheNonceAndTheListeners) {
    test_support::TempDir temp("cl");
    const fs::path home = temp.path();
    auto inst = brisel_mux::os::instance::Instance::make("cl");
    ASSERT_TRUE(inst);
    const auto places = brisel_mux::os::net::endpoints_at(*inst, home, ::getuid());
    ASSERT_TRUE(brisel_mux::os::make_instance_dir(places.dir));
    auto lock = brisel_mux::os::InstanceLock::acquire(places.lock);
    ASSERT_TRUE(lock);
    auto listeners = brisel_mux::os::listen_fds::open(places, *lock);
    ASSERT_TRUE(listeners) << listeners.error().message();
    auto slot = std::make_shared<BrainSlot>(std::nullopt);
    slot->set_listeners(
        std::make_shared<const brisel_mux::os::listen_fds::Listeners>(std::move(*listeners)));

    const fs::path state = home / "state";
    fs::create_directories(state);
    const fs::path script = home / "candidate.sh";
    std::ofstream(script)
        << "#!/bin/sh\n"
           "{ echo \"candidate=$BRISEL_MUX_CANDIDATE\"\n"
           "  echo \"fds=$BRISEL_MUX_BRAIN_FD $BRISEL_MUX_PEERS_FD "
           "$BRISEL_MUX_COMPAT_FD\"\n"
           "  [ -S /proc/self/fd/3 ] && [ -S /proc/self/fd/5 ] && echo listening\n"
           "  echo \"cwd=$(pwd) args=$*\"\n"
           "} > seen.tmp && mv seen.tmp seen\n";
    fs::permissions(script, fs::perms::owner_all);
    auto program = brisel_mux::os::exec_fd::Program::open(script);
    ASSERT_TRUE(program);

    candidate::SlotLauncher launcher(slot, *inst, state, places.keeper);
    const upgrade::Nonce nonce = NONCE;
    auto child = launcher.start(*program, {"serve", "--fast"}, nonce);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_TRUE(slot->is_brain(static_cast<pid_t>((*child)->pid())));
    EXPECT_TRUE(test_support::wait_gone(static_cast<pid_t>((*child)->pid())));
    EXPECT_EQ((*child)->ended(), "exit status: 0");
    const std::string seen = test_support::read_file(state / "seen");
    EXPECT_EQ(seen,
              "candidate=0102030405060708090a0b0c0d0e0f10\n"
              "fds=3 4 5\n"
              "listening\n"
              "cwd=" +
                  fs::canonical(state).string() + " args=serve --fast\n");

    // Taking over: the slot's next brain is the candidate's command.
    const pid_t pid = static_cast<pid_t>((*child)->pid());
    launcher.adopt(script.string(), {"serve", "--fast"}, std::move(*child));
    EXPECT_EQ(slot->command(), (BrainCommand{script, {"serve", "--fast"}}));
    EXPECT_TRUE(slot->is_brain(pid));
}

// A candidate that is undone is forgotten once reaped.
TEST(CandidateLaunch, AReapedCandidateIsNoBrain) {
    test_support::TempDir temp("cl");
    const fs::path home = temp.path();
    auto slot = std::make_shared<BrainSlot>(std::nullopt);
    auto inst = brisel_mux::os::instance::Instance::make("cl");
    candidate::SlotLauncher launcher(slot, *inst, home, "k.sock");
    // A file that may not run is named as the brain asked for it.
    const fs::path plain = home / "plain";
    std::ofstream(plain) << "not a program";
    auto refused = launcher.start(*brisel_mux::os::exec_fd::Program::open(plain), {}, NONCE);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("cannot start " + plain.string() + ": ", 0), 0u)
        << refused.error().message();

    auto program = brisel_mux::os::exec_fd::Program::open("/bin/sleep");
    ASSERT_TRUE(program);
    auto child = launcher.start(*program, {"60"}, NONCE);
    ASSERT_TRUE(child) << child.error().message();
    const pid_t pid = static_cast<pid_t>((*child)->pid());
    EXPECT_TRUE(slot->is_brain(pid));
    EXPECT_FALSE((*child)->ended());
    (*child)->kill();
    (*child)->reap();
    EXPECT_EQ((*child)->ended(), "exit status: 137");
    EXPECT_FALSE(slot->is_brain(pid));
    // One dropped unreaped (its attempt never opened) ends with it.
    auto dropped = launcher.start(*program, {"60"}, NONCE);
    ASSERT_TRUE(dropped);
    const pid_t second = static_cast<pid_t>((*dropped)->pid());
    dropped->reset();
    EXPECT_FALSE(slot->is_brain(second));
    EXPECT_NE(::kill(second, 0), 0);
}

}  // namespace
