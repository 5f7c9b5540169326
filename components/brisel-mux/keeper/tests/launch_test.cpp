#include "brisel_mux/keeper/launch.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "os/fs.hpp"
#include "os/lock.hpp"
#include "os/sys.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace e2e = keeper::e2e;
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

// The default state folder is the instance folder, which launch tightens
// as the keeper does; a state folder given apart keeps its mode and is
// refused.
TEST_F(LaunchFixture, TheInstanceFolderIsTightenedAndAGivenStateFolderIsRefused) {
    auto places = os::net::endpoints(inst);
    ASSERT_TRUE(places);
    fs::create_directories(places->dir);
    fs::permissions(places->dir, fs::perms(0755));
    auto launched =
        start_keeper(KeeperLaunch{fake_keeper(home.path(), "exit 3"), inst, places->dir, {}});
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(fs::status(places->dir).permissions(), fs::perms(0700));

    fs::create_directories(state);
    fs::permissions(state, fs::perms(0755));
    launched = start_keeper(request(fake_keeper(home.path(), "exit 3")));
    ASSERT_FALSE(launched);
    EXPECT_NE(launched.error().find("has mode 755; it must be 0700"), std::string::npos)
        << launched.error();
    EXPECT_EQ(fs::status(state).permissions(), fs::perms(0755));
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

// One launch under a HOME of a given length, and what became of it.
struct Launch {
    Launch(size_t length, os::instance::Instance instance, fs::path home)
        : length(length), instance(std::move(instance)), home(std::move(home)) {}
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    size_t length;
    os::instance::Instance instance;
    fs::path home;
    e2e::Finished run{-1, "", ""};
    std::optional<os::process::Process> keeper;
    std::string answer;  // what the keeper's socket answered a brain's Hello

    os::net::Endpoints places() const {
        return os::net::endpoints_at(instance, home, os::current_uid());
    }

    void go() {
        fs::create_directories(home);
        std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        run = e2e::run_mux(
            {"launch", "--instance", instance.name(), "--", "--no-brain", "--any-brain"}, env);
        const std::string started = "started pid=";
        if (run.out.starts_with(started)) {
            auto opened = os::process::open(std::stoi(run.out.substr(started.size())));
            if (opened) keeper.emplace(std::move(*opened));
        }
        if (!keeper) return;
        auto token = keeper::read_token(instance.state_dir_under(home / ".local" / "state"));
        if (!token) {
            answer = token.error().message();
            return;
        }
        auto got = e2e::greet(places().keeper, e2e::hello_with(*token));
        answer = got ? e2e::describe(*got) : got.error();
    }

    // Ends the keeper by its pid, and takes away a folder under /tmp.
    ~Launch() {
        if (keeper) {
            (void)keeper->signal(SIGKILL);
            keeper->wait(std::chrono::seconds(10));
        }
        const fs::path dir = places().dir;
        if (!dir.string().starts_with(home.string())) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

// A folder straight under /tmp, so that even the shortest HOME fits in it.
class ShortRoot {
public:
    ShortRoot() {
        std::string name = "/tmp/bl-XXXXXX";
        EXPECT_NE(::mkdtemp(name.data()), nullptr);
        path_ = name;
    }
    ~ShortRoot() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Under a HOME of 40 to 110 characters the instance folder moves from HOME
// to /tmp once brain.sock no longer fits a socket address; one length
// before that, keeper.sock (a byte longer) already does not fit and is
// reached through its folder. Every length gets a keeper that answers.
TEST(LaunchEndToEnd, EveryLengthOfHomeGetsAKeeperThatAnswers) {
    ShortRoot root;
    // One name length for every case; the launches run side by side, and
    // those that land under /tmp must not meet there.
    std::array<uint8_t, 2> salt{};
    ASSERT_TRUE(os::random_bytes(salt));
    std::vector<std::unique_ptr<Launch>> launches;
    for (size_t length = 40; length <= 110; ++length) {
        const std::string name = fmt::format("test-lh{:03}{}", length, base::to_hex(salt));
        const size_t pad = length - root.path().string().size() - 1;
        launches.push_back(std::make_unique<Launch>(length, *os::instance::Instance::make(name),
                                                    root.path() / std::string(pad, 'h')));
        ASSERT_EQ(launches.back()->home.string().size(), length);
    }
    // The HOME length at which keeper.sock, but not brain.sock, is too long.
    const size_t name_len = launches.front()->instance.name().size();
    const size_t edge = os::instance::SOCKET_PATH_LIMIT -
                        std::string("/.local/state/brisel/mux//keeper.sock").size() - name_len;
    ASSERT_GE(edge, 40u);
    ASSERT_LE(edge, 110u);
    ASSERT_EQ(launches[edge - 40]->places().keeper.size(), os::instance::SOCKET_PATH_LIMIT);
    ASSERT_LT(launches[edge - 40]->places().brain.size(), os::instance::SOCKET_PATH_LIMIT);

    constexpr size_t SIDE_BY_SIDE = 8;
    for (size_t first = 0; first < launches.size(); first += SIDE_BY_SIDE) {
        std::vector<std::future<void>> running;
        for (size_t i = first; i < std::min(first + SIDE_BY_SIDE, launches.size()); ++i) {
            running.push_back(std::async(std::launch::async, [&l = *launches[i]] { l.go(); }));
        }
        for (auto& r : running) r.get();
    }
    for (const auto& l : launches) {
        EXPECT_EQ(l->run.code, 0) << "HOME of " << l->length << ": " << l->run.out << l->run.err;
        EXPECT_TRUE(l->run.out.ends_with(" route=plain\n")) << l->length << ": " << l->run.out;
        EXPECT_TRUE(l->answer.starts_with("Welcome kp=")) << l->length << ": " << l->answer;
    }
}

}  // namespace
}  // namespace brisel_mux::launch
