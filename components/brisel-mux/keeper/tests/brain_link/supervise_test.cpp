#include "brisel_mux/keeper/brain_link/supervise.hpp"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "os/thread.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::keeper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using supervise::Supervisor;

TEST(RestartPolicy, BacksOffThenGivesUpOnTheFifthExitWithinAMinute) {
    struct Exit {
        std::chrono::milliseconds after;  // since the previous exit
        std::optional<std::chrono::milliseconds> delay;
    };
    struct Case {
        const char* name;
        std::vector<Exit> exits;
    };
    const Case cases[] = {
        {"dies at once",
         {{0ms, 500ms}, {0ms, 1000ms}, {0ms, 2000ms}, {0ms, 4000ms}, {0ms, std::nullopt}}},
        // 59.9 s is still within the minute on whole seconds.
        {"oldest at 59.9 s stays",
         {{0ms, 500ms}, {10s, 1000ms}, {10s, 2000ms}, {10s, 4000ms}, {29900ms, std::nullopt}}},
        {"oldest at 60 s goes",
         {{0ms, 500ms}, {10s, 1000ms}, {10s, 2000ms}, {10s, 4000ms}, {30000ms, 4000ms}}},
        {"lives over a minute each time",
         {{0ms, 500ms}, {61s, 500ms}, {61s, 500ms}, {61s, 500ms}, {61s, 500ms}, {61s, 500ms}}},
    };
    for (const auto& c : cases) {
        Supervisor policy;
        base::MonoTime at{};
        for (const auto& e : c.exits) {
            at += e.after;
            EXPECT_EQ(policy.on_exit(at), e.delay) << c.name;
        }
    }
}

TEST(BrainCommand, OnlyAPlainServeOfThisProgramMovesToThisBuild) {
    const auto own = BrainCommand::own_serve();
    EXPECT_EQ(own.args, std::vector<std::string>{"serve"});
    struct Case {
        BrainCommand given;
        bool rebased;
    };
    const Case cases[] = {
        {{"/old/bin/brisel-mux", {"serve"}}, true},
        {{"brisel-mux", {"serve"}}, true},
        {{"/old/bin/brisel-mux", {"serve", "--verbose"}}, false},
        {{"/old/bin/other", {"serve"}}, false},
        {{"/old/bin/brisel-mux", {}}, false},
    };
    for (const auto& c : cases) {
        auto out = BrainCommand::on_own_build(c.given);
        EXPECT_EQ(out, (c.rebased ? BrainCommand{own.program, c.given.args} : c.given))
            << c.given.program;
    }
}

TEST(BrainCommand, EnvironmentCarriesTheContractAndDropsTheRest) {
    auto inst = os::instance::Instance::make("w");
    const std::vector<std::string> own = {"PATH=/bin",
                                          "CLAUDECODE=1",
                                          "ZUDEV_X=1",
                                          "BRISEL_MUX_CANDIDATE=old",
                                          "BRISEL_MUX_INSTANCE=other",
                                          "EMPTY="};
    auto serving = BrainCommand::environment(own, *inst, "/s", "/k.sock", std::nullopt);
    std::sort(serving.begin(), serving.end());
    EXPECT_EQ(serving,
              (std::vector<std::string>{"BRISEL_MUX_INSTANCE=w", "BRISEL_MUX_KEEPER_PIPE=/k.sock",
                                        "BRISEL_MUX_STATE_DIR=/s", "EMPTY=", "PATH=/bin"}));
    auto candidate = BrainCommand::environment(own, *inst, "/s", "/k.sock", "c1");
    EXPECT_NE(std::find(candidate.begin(), candidate.end(), "BRISEL_MUX_CANDIDATE=c1"),
              candidate.end());
}

// A bare brain program is found on PATH like any program, never in the
// state folder the brain runs in, even when a file of that name lies there.
TEST(BrainCommand, ABareProgramIsFoundOnPathNotInTheStateFolder) {
    test_support::TempDir dir;
    const fs::path bin = dir.path() / "bin", state = dir.path() / "state";
    fs::create_directories(bin);
    fs::create_directories(state);
    auto script = [](const fs::path& path, std::string_view said) {
        std::ofstream(path) << "#!/bin/sh\necho " << said << "\n";
        fs::permissions(path, fs::perms::owner_all);
    };
    script(bin / "test-brain", "from PATH");
    script(state / "test-brain", "from the state folder");
    test_support::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto inst = os::instance::Instance::make("test-path");
    auto brain = BrainCommand{"test-brain", {}}.spawn(*inst, state, "/k.sock", std::nullopt);
    ASSERT_TRUE(brain) << brain.error().message();
    ASSERT_TRUE(brain->wait(std::chrono::seconds(10)));
    EXPECT_EQ(e2e::read_file(state / BRAIN_LOG), "from PATH\n");

    auto missing =
        BrainCommand{"test-no-such-brain", {}}.spawn(*inst, state, "/k.sock", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "cannot start test-no-such-brain: not found on PATH");
}

// Runs the supervisor on a thread with a manual clock and a brain that ends
// at once, stepping the clock through each restart delay.
class SupervisorRun {
public:
    explicit SupervisorRun(std::optional<BrainCommand> brain)
        : capture_(std::make_shared<base::log::CaptureLogger>()),
          scoped_(capture_),
          slot_(std::move(brain), clock_) {
        slot_.set_process_exit([this](int code) { exit_code_ = code; });
    }
    ~SupervisorRun() {
        if (thread_.joinable()) thread_.join();
    }

    BrainSlot& slot() { return slot_; }
    void start() {
        auto inst = os::instance::Instance::make("test-sup");
        thread_ = std::thread([this, inst = *inst] {
            slot_.supervise(inst, dir_.path(), (dir_.path() / "keeper.sock").string());
            done_ = true;
        });
    }
    // The delays the supervisor slept, stepping the clock past each, until
    // it stops.
    std::vector<std::string> run_to_end() {
        start();
        std::vector<std::string> delays;
        // The supervisor logs each delay before it sleeps it: a sleeper with
        // a delay not yet stepped past is asleep on that delay.
        while (!done_) {
            if (clock_.sleepers() > 0 && count("restarting the brain in ") > delays.size()) {
                delays.push_back(last_restart_line());
                clock_.advance(5s);
            }
            std::this_thread::yield();
        }
        thread_.join();
        return delays;
    }
    std::string last_restart_line() const {
        std::string last;
        for (const auto& l : capture_->lines()) {
            if (l.message.starts_with("restarting the brain in ")) last = l.message;
        }
        return last;
    }
    size_t count(std::string_view prefix) const {
        size_t n = 0;
        for (const auto& l : capture_->lines()) n += l.message.starts_with(prefix);
        return n;
    }
    bool logged(std::string_view fragment) const { return capture_->contains(fragment); }
    std::optional<int> exit_code() const { return exit_code_; }
    fs::path dir() const { return dir_.path(); }

private:
    test_support::TempDir dir_;
    base::ManualClock clock_;
    std::shared_ptr<base::log::CaptureLogger> capture_;
    base::log::ScopedLogger scoped_;
    BrainSlot slot_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::optional<int> exit_code_;
};

const std::vector<std::string> BACK_OFF = {
    "restarting the brain in 500 ms", "restarting the brain in 1000 ms",
    "restarting the brain in 2000 ms", "restarting the brain in 4000 ms"};

TEST(BrainSupervisor, ABrainThatKeepsCrashingIsRestartedFourTimesThenGivenUp) {
    SupervisorRun run(BrainCommand{"/bin/sh", {"-c", "echo from the brain; exit 3"}});
    EXPECT_EQ(run.run_to_end(), BACK_OFF);
    EXPECT_EQ(run.count("starting the brain (start "), 5u);
    EXPECT_EQ(run.count("the brain (pid "), 5u);
    EXPECT_TRUE(run.logged(") exited: exit code 3"));
    EXPECT_TRUE(
        run.logged("the brain has died 5 times within a minute; giving up (MUX BRAIN "
                   "DOWN) - its log is " +
                   (run.dir() / "brain.log").string()));
    // The brain's own output went to its log.
    std::string log = e2e::read_file(run.dir() / "brain.log");
    std::string five;
    for (int i = 0; i < 5; ++i) five += "from the brain\n";
    EXPECT_EQ(log, five);
}

TEST(BrainSupervisor, ABrainThatCannotStartCountsAsAnExit) {
    SupervisorRun run(BrainCommand{"/nonexistent/brain", {}});
    EXPECT_EQ(run.run_to_end(), BACK_OFF);
    EXPECT_EQ(run.count("cannot start the brain: "), 5u);
    EXPECT_TRUE(run.logged("the brain has died 5 times within a minute"));
}

TEST(BrainSupervisor, WithoutABrainCommandItEndsAtOnce) {
    SupervisorRun run(std::nullopt);
    EXPECT_TRUE(run.run_to_end().empty());
    EXPECT_EQ(run.count("starting the brain"), 0u);
}

TEST(BrainSupervisor, AnIdleExitEndsTheKeeperOnlyWhenNoPaneLives) {
    const BrainCommand idle{"/bin/sh", {"-c", "exit 75"}};
    {
        SupervisorRun run(idle);
        run.slot().set_idle_check([] { return true; });
        // The exit hook stands in for ending the process; the supervisor stops.
        EXPECT_TRUE(run.run_to_end().empty());
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_TRUE(
            run.logged("the brain of instance `test-sup` exited idle and no pane lives "
                       "here: the keeper exits too"));
    }
    for (bool set_check : {false, true}) {
        SupervisorRun run(idle);
        if (set_check) run.slot().set_idle_check([] { return false; });
        EXPECT_EQ(run.run_to_end(), BACK_OFF);
        EXPECT_EQ(run.exit_code(), std::nullopt);
    }
}

TEST(BrainSupervisor, AHandedOverKeeperStartsNoBrain) {
    SupervisorRun run(BrainCommand{"/bin/sh", {"-c", "exit 0"}});
    run.slot().begin_handoff();
    run.slot().end_handoff(true);
    EXPECT_TRUE(run.run_to_end().empty());
    EXPECT_EQ(run.count("starting the brain (start "), 1u);
    EXPECT_TRUE(run.logged("the keeper has handed over; its successor starts the next brain"));
}

}  // namespace
}  // namespace brisel_mux::keeper
