#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "brisel_mux/serve/run/keeper_watch.hpp"
#include "link_support.hpp"
#include "test_support/log.hpp"

namespace brisel_mux::serve::run {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Processes by pid, each running until the test ends it.
class FakeProcesses {
public:
    void start(uint32_t pid) { running_[pid] = std::make_shared<std::atomic<bool>>(false); }
    void end(uint32_t pid) { *running_.at(pid) = true; }
    ProcessOpener opener() {
        return [this](uint32_t pid) -> base::Result<std::unique_ptr<WatchedProcess>> {
            auto found = running_.find(pid);
            if (found == running_.end()) return base::fail(base::Error::other("no such process"));
            return std::unique_ptr<WatchedProcess>(std::make_unique<Process>(found->second));
        };
    }

private:
    class Process final : public WatchedProcess {
    public:
        explicit Process(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
        bool ended() override { return *ended_; }

    private:
        std::shared_ptr<std::atomic<bool>> ended_;
    };
    std::map<uint32_t, std::shared_ptr<std::atomic<bool>>> running_;
};

// The watch's loop on a clock the test moves; `lost` records the reason.
class WatchRun {
public:
    explicit WatchRun(KeeperWatch& watch)
        : thread_([this, &watch] {
              keeper_watch_loop(
                  watch, clock_,
                  [this] {
                      ++passes_;
                      return superseded_.load();
                  },
                  [this](const std::string& reason) {
                      std::lock_guard lock(mu_);
                      lost_ = reason;
                  });
              done_ = true;
          }) {}
    ~WatchRun() {
        superseded_ = true;
        while (!done_) {
            if (clock_.sleepers() > 0) clock_.advance(KEEPER_WATCH_EVERY);
            std::this_thread::yield();
        }
        thread_.join();
    }
    // Lets the watch sleep `n` periods; the lost reason, if it ended.
    std::optional<std::string> periods(int n) {
        // One pass a period: each wait for the pass to come keeps the clock
        // from moving twice in one sleep.
        for (int i = 0; i < n && !done_; ++i) {
            const int before = passes_;
            step(clock_, KEEPER_WATCH_EVERY);
            EXPECT_TRUE(test_support::eventually([&] { return done_ || passes_ > before; }));
        }
        (void)test_support::eventually([&] { return done_ || clock_.sleepers() > 0; });
        std::lock_guard lock(mu_);
        return lost_;
    }

private:
    base::ManualClock clock_;
    std::atomic<bool> superseded_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> passes_{0};
    std::mutex mu_;
    std::optional<std::string> lost_;
    std::thread thread_;
};

TEST(KeeperWatch, AKeeperGoneForThreeSecondsEndsTheBrain) {
    FakeProcesses processes;
    processes.start(10);
    KeeperWatch watch(10, *processes.opener()(10), processes.opener());
    WatchRun run(watch);
    EXPECT_EQ(run.periods(4), std::nullopt);
    processes.end(10);
    // Seen gone at the next check; 3 s later (12 periods) it ends the brain.
    EXPECT_EQ(run.periods(12), std::nullopt);
    EXPECT_EQ(run.periods(1), "the keeper has been gone 3 s and its reader never said so");
}

TEST(KeeperWatch, DuringAHandOffEitherKeeperKeepsTheBrain) {
    FakeProcesses processes;
    processes.start(10);
    processes.start(20);
    KeeperWatch watch(10, *processes.opener()(10), processes.opener());
    watch.watch_successor(20);
    EXPECT_EQ(watch.successor_pid(), 20u);
    WatchRun run(watch);
    processes.end(10);
    EXPECT_EQ(run.periods(20), std::nullopt) << "the successor runs";
    watch.follow_successor(20);
    EXPECT_EQ(watch.keeper_pid(), 20u);
    EXPECT_EQ(watch.successor_pid(), std::nullopt);
    EXPECT_EQ(run.periods(20), std::nullopt);
    processes.end(20);
    EXPECT_EQ(run.periods(13), "the keeper has been gone 3 s and its reader never said so");
}

TEST(KeeperWatch, AWatchGoneForAWhileIsForgivenWhenTheKeeperComesBack) {
    FakeProcesses processes;
    processes.start(10);
    processes.start(20);
    KeeperWatch watch(10, *processes.opener()(10), processes.opener());
    WatchRun run(watch);
    processes.end(10);
    EXPECT_EQ(run.periods(8), std::nullopt);
    watch.follow_successor(20);  // a keeper seen again clears the gone time
    EXPECT_EQ(run.periods(8), std::nullopt);
    watch.watch_successor(0);
    watch.forget_successor();
    EXPECT_EQ(watch.keeper_pid(), 20u);
}

TEST(StartWatch, AKeeperThatCannotBeWatchedOnlyLosesTheWatch) {
    FakeProcesses processes;
    processes.start(10);
    processes.start(11);
    processes.end(11);
    struct Case {
        base::Result<pid_t> pid;
        bool watched;
        const char* line;
    };
    const std::vector<Case> cases = {
        {pid_t{10}, true, nullptr},
        {base::fail(base::Error::other("no peer")), false,
         "the keeper's pid is not known (no peer); no keeper watch"},
        {pid_t{12}, false, "the keeper's process (pid 12) cannot be opened; no keeper watch"},
        {pid_t{11}, false,
         "the pipe names a keeper that has ended (pid 11) - the one before a handoff; no keeper "
         "watch"},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<test_support::WaitableLogger>();
        base::log::ScopedLogger scoped(log);
        auto watch = start_watch(c.pid, processes.opener());
        EXPECT_EQ(watch != nullptr, c.watched);
        if (c.line) EXPECT_EQ(log->count(c.line), 1u) << log->text();
    }
}

TEST(StartWatch, WatchesARealProcessThroughItsPidfd) {
    auto watch = start_watch(static_cast<pid_t>(::getpid()));
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->alive());
}

}  // namespace
}  // namespace brisel_mux::serve::run
