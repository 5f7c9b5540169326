#include "brisel_mux/serve/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "os/thread.hpp"
#include "test_support/eventually.hpp"

namespace brisel_mux::serve::workers {
namespace {

// A gate a job waits at until the test opens it.
struct Latch {
    std::promise<void> opened;
    std::shared_future<void> wait = opened.get_future().share();
    void open() { opened.set_value(); }
};

TEST(WorkerPool, NoThreadsAskedStillStartsWorkerZero) {
    auto pool = Pool::make(0);
    std::promise<std::string> name;
    pool->run([&] { name.set_value(os::thread::current_name()); });
    EXPECT_EQ(name.get_future().get(), "worker 0");
}

TEST(WorkerPool, AFaultingJobIsLoggedAndTheWorkerGoesOn) {
    auto log = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(log);
    auto pool = Pool::make(1);
    std::promise<std::string> next;
    pool->run([] { throw std::runtime_error("no such folder"); });
    pool->run([&] { next.set_value(os::thread::current_name()); });
    EXPECT_EQ(next.get_future().get(), "worker 0");
    EXPECT_TRUE(log->contains("thread `worker 0` panicked: no such folder"));
}

TEST(WorkerPool, AThirdJobWaitsForOneOfTwoBusyWorkers) {
    auto pool = Pool::make(2);
    Latch first, second;
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    std::atomic<bool> third_ran{false};
    pool->run([&] {
        ++running;
        first.wait.wait();
        ++finished;
    });
    pool->run([&] {
        ++running;
        second.wait.wait();
        ++finished;
    });
    ASSERT_TRUE(test_support::eventually([&] { return running.load() == 2; }));
    pool->run([&] { third_ran = true; });
    EXPECT_FALSE(third_ran.load());
    first.open();
    EXPECT_TRUE(test_support::eventually([&] { return third_ran.load(); }));
    second.open();
    // The latches live on this frame: the jobs must be done with them.
    EXPECT_TRUE(test_support::eventually([&] { return finished.load() == 2; }));
}

TEST(WorkerPool, TheInlineThreadRunsItsJobsAtOnce) {
    auto pool = Pool::make(1);
    Latch hold;
    pool->run([&] { hold.wait.wait(); });  // keeps the one worker busy
    {
        auto guard = pool->inline_here();
        EXPECT_TRUE(pool->is_inline_here());
        bool ran = false;
        pool->run([&] { ran = true; });
        EXPECT_TRUE(ran);
        pool->run([] { throw std::runtime_error("dropped quietly"); });

        std::atomic<bool> elsewhere{false};
        std::thread other([&] {
            EXPECT_FALSE(pool->is_inline_here());
            pool->run([&] { elsewhere = true; });
            EXPECT_FALSE(elsewhere.load());  // queued behind the busy worker
        });
        other.join();
        hold.open();
        EXPECT_TRUE(test_support::eventually([&] { return elsewhere.load(); }));
    }
    EXPECT_FALSE(pool->is_inline_here());
}

TEST(WorkerPool, DroppingAGuardClearsWhicheverThreadIsRecorded) {
    auto pool = Pool::make(1);
    auto guard = std::make_optional(pool->inline_here());
    std::thread([&] {
        auto later = pool->inline_here();
        (void)later;
    }).join();
    auto again = pool->inline_here();
    guard.reset();
    EXPECT_FALSE(pool->is_inline_here());
}

TEST(WorkerPool, QueuedJobsStillRunAfterThePoolIsDropped) {
    auto pool = Pool::make(1);
    Latch hold;
    std::atomic<int> ran{0};
    pool->run([&] { hold.wait.wait(); });
    for (int i = 0; i < 5; ++i) pool->run([&] { ++ran; });
    pool.reset();
    hold.open();
    EXPECT_TRUE(test_support::eventually([&] { return ran.load() == 5; }));
}

}  // namespace
}  // namespace brisel_mux::serve::workers
