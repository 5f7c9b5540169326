#include "brisel_mux/keeper/launch.hpp"

#include <sys/stat.h>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "os/fs.hpp"
#include "os/lock.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using keeper::e2e::Home;
using test_support::ScopedEnv;

TEST(LaunchRoutes, FollowTheCallersJob) {
    using R = std::vector<Route>;
    struct Case {
        std::optional<uint32_t> limits;
        R routes;
    };
    const Case cases[] = {
        {std::nullopt, R{Route::Plain}},
        {0, R{Route::Plain, Route::ExplorerParent}},
        {JOB_KILL_ON_JOB_CLOSE | JOB_SILENT_BREAKAWAY_OK, R{Route::Plain, Route::ExplorerParent}},
        {JOB_KILL_ON_JOB_CLOSE | JOB_BREAKAWAY_OK, R{Route::Breakaway, Route::ExplorerParent}},
        {JOB_KILL_ON_JOB_CLOSE, R{Route::ExplorerParent}},
    };
    for (const auto& c : cases) EXPECT_EQ(routes(c.limits), c.routes);
    EXPECT_EQ(route_name(Route::ExplorerParent), "explorer-parent");
    EXPECT_FALSE(shell_process());
}

TEST(LaunchEnvironment, LeavesTheCallersPaneBehind) {
    auto env = keeper_environment({"PATH=/bin", "BRISEL_MUX=1", "BRISEL_PANE=main/3",
                                   "BRISEL_MUX_INSTANCE=main", "BRISEL_MUX_STATE_DIR=/s",
                                   "BRISEL_MUX_KEEPER_PIPE=/k", "BRISEL_MUX_CONPTY=inbox",
                                   "CLAUDE_CODE_ENTRYPOINT=cli"});
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"BRISEL_MUX_CONPTY=inbox", "PATH=/bin"}));
}

// A stand-in for the program that a test launches as the keeper.
fs::path fake_keeper(const fs::path& dir, std::string_view body) {
    const fs::path path = dir / "fake-keeper";
    std::ofstream(path) << "#!/bin/sh\necho $$ > " << (dir / "fake.pid").string() << "\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
}

struct LaunchFixture : ::testing::Test {
    Home home;
    ScopedEnv env{"HOME", home.path().string()};
    os::instance::Instance inst = *os::instance::Instance::make("test-launch");
    fs::path state = home.path() / "state";

    KeeperLaunch request(fs::path exe) { return KeeperLaunch{std::move(exe), inst, state, {}}; }
};

TEST_F(LaunchFixture, AKeeperThatEndsBeforeServingTellsWhy) {
    struct Case {
        std::string_view body;
        std::optional<std::string> error;  // none: already running
    };
    const Case cases[] = {
        {"exit 1", "the keeper exited with 1 before serving its pipe"},
        {"exit 3", std::nullopt},
        {"exit 4",
         "no way to start a keeper outside this process's job: plain: the keeper found itself "
         "in a job that kills on close"},
    };
    for (const auto& c : cases) {
        auto launched = start_keeper(request(fake_keeper(home.path(), c.body)));
        if (c.error) {
            ASSERT_FALSE(launched) << c.body;
            EXPECT_EQ(launched.error(), *c.error);
        } else {
            ASSERT_TRUE(launched) << launched.error();
            EXPECT_TRUE(launched->already_running);
        }
    }
}

TEST_F(LaunchFixture, ASpawnFailureIsTheRoutesFailure) {
    auto launched = start_keeper(request(home.path() / "missing"));
    ASSERT_FALSE(launched);
    EXPECT_TRUE(launched.error().starts_with(
        "no way to start a keeper outside this process's job: plain: "))
        << launched.error();
}

TEST_F(LaunchFixture, AKeeperThatHangsIsEndedAtTheDeadline) {
    base::ManualClock clock;
    auto exe = fake_keeper(home.path(), "exec sleep 60");
    auto result = std::async(std::launch::async, [&] { return start_keeper(request(exe), clock); });
    // Once it has started for real, the hung keeper's time runs out at once.
    ASSERT_TRUE(keeper::e2e::eventually(
        [&] { return keeper::e2e::read_file(home.path() / "fake.pid").ends_with("\n"); }));
    while (result.wait_for(1ms) != std::future_status::ready) {
        if (clock.sleepers() > 0) clock.advance(10s);
    }
    auto launched = result.get();
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), "the keeper did not serve its pipe within 10000 ms");
    const pid_t pid = std::stoi(keeper::e2e::read_file(home.path() / "fake.pid"));
    EXPECT_NE(::kill(pid, 0), 0) << "the hung keeper still runs";
}

TEST_F(LaunchFixture, ARunningKeeperIsLeftAloneAndNoFolderIsMade) {
    auto places = os::net::endpoints(inst);
    ASSERT_TRUE(places);
    ASSERT_TRUE(os::make_instance_dir(places->dir));
    auto lock = os::InstanceLock::acquire(places->lock);
    ASSERT_TRUE(lock);
    auto launched = start_keeper(request(home.path() / "never-started"));
    ASSERT_TRUE(launched);
    EXPECT_TRUE(launched->already_running);
    EXPECT_FALSE(fs::exists(state));
}

// The real program: `launch` returns once the keeper serves, and the keeper
// outlives the launcher.
TEST(LaunchEndToEnd, TheKeeperOutlivesItsLauncher) {
    Home home;
    const fs::path report = home.path() / "missing" / "report.txt";
    auto first = keeper::e2e::run_mux(
        {"launch", "--instance", "test-launched", "--report", report.string(), "--", "--no-brain"},
        home.env());
    ASSERT_TRUE(first.out.starts_with("started pid=")) << first.out << first.err;
    EXPECT_TRUE(first.out.ends_with(" route=plain\n"));
    // The report file could not be written: the line was printed all the same.
    EXPECT_EQ(first.code, 1);
    EXPECT_TRUE(first.err.starts_with("brisel-mux: cannot write " + report.string() + ": "));

    const pid_t pid = std::stoi(first.out.substr(std::string("started pid=").size()));
    auto keeper = os::process::open(pid);
    ASSERT_TRUE(keeper);
    EXPECT_FALSE(keeper->wait(0ms)) << "the keeper ended with its launcher";
    EXPECT_TRUE(is_listening(home.keeper_socket("test-launched")));

    const fs::path report_ok = home.path() / "report.txt";
    auto again = keeper::e2e::run_mux(
        {"launch", "--instance", "test-launched", "--report", report_ok.string()}, home.env());
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out, "already running\n");
    EXPECT_EQ(keeper::e2e::read_file(report_ok), "already running\n");

    ASSERT_TRUE(keeper->signal(SIGKILL));
    EXPECT_TRUE(keeper->wait(10s));
}

}  // namespace
}  // namespace brisel_mux::launch
