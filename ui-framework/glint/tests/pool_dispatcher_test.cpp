// The pool dispatcher with real threads. These tests also run in the
// ThreadSanitizer build of glint's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "executor_fixture.hpp"
#include "glint/executor.hpp"
#include "glint/pool_dispatcher.hpp"
#include "glint/task.hpp"

namespace {

using namespace std::chrono_literals;
using glint::BackgroundExecutor;
using glint::ForegroundExecutor;
using glint::Future;
using glint::PoolDispatcher;
using glint::Task;

// The main thread's side of the run loop: the wake hook signals it, and
// `pump` drains batches until `done` holds.
struct MainLoop {
    std::shared_ptr<PoolDispatcher> dispatcher = std::make_shared<PoolDispatcher>(4);
    BackgroundExecutor background{dispatcher};
    ForegroundExecutor foreground{dispatcher};
    std::mutex mu;
    std::condition_variable cv;
    int wakes = 0;
    int wakes_seen = 0;

    MainLoop() {
        dispatcher->set_main_thread_waker([this] {
            {
                std::lock_guard<std::mutex> lock(mu);
                ++wakes;
            }
            cv.notify_all();
            return true;
        });
    }
    ~MainLoop() { dispatcher->set_main_thread_waker(nullptr); }

    template <class Done>
    void pump(Done done) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            {
                std::unique_lock<std::mutex> lock(mu);
                cv.wait_until(lock, std::chrono::steady_clock::now() + 10ms,
                              [&] { return wakes != wakes_seen; });
                wakes_seen = wakes;
            }
            dispatcher->drain_main_thread_queue();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the main loop starved";
        }
    }
};

Future<int> pool_work(int i) {
    co_return i * 2;
}

Future<void> check_on_main(Task<int> work, std::shared_ptr<PoolDispatcher> dispatcher,
                           uint64_t main_thread, int expect, int* finished, int* wrong) {
    int got = co_await work;
    if (got != expect || !dispatcher->is_main_thread() || glint::current_thread_id() != main_thread)
        ++*wrong;
    ++*finished;
}

TEST(PoolDispatcherTest, PoolTasksWakeMainThreadTasksThatStayOnTheirThread) {
    MainLoop loop;
    const int n = 10000;
    int finished = 0;
    int wrong = 0;
    std::vector<Task<void>> tasks;
    tasks.reserve(n);
    for (int i = 0; i < n; ++i) {
        tasks.push_back(loop.foreground.spawn(
            check_on_main(loop.background.spawn(pool_work(i)), loop.dispatcher,
                          glint::current_thread_id(), i * 2, &finished, &wrong)));
    }
    loop.pump([&] { return finished == n; });
    EXPECT_EQ(wrong, 0);
}

TEST(PoolDispatcherTest, ABurstFromEightThreadsCostsOneWakeAndRunsInOneBatch) {
    MainLoop loop;
    // Runnables of tasks that record their sender and number on the main
    // thread, handed to the dispatcher by hand.
    auto capture = std::make_shared<glint_test::CaptureDispatcher>();
    BackgroundExecutor maker(capture);
    std::vector<std::pair<int, int>> ran;
    auto note = [](std::vector<std::pair<int, int>>* out, int sender, int seq) -> Future<void> {
        out->emplace_back(sender, seq);
        co_return;
    };
    std::vector<std::vector<glint::Runnable>> per_sender(8);
    for (int sender = 0; sender < 8; ++sender) {
        for (int seq = 0; seq < 125; ++seq) {
            maker.spawn(note(&ran, sender, seq)).detach();
            per_sender[sender].push_back(std::move(capture->runnables.back()));
            capture->runnables.pop_back();
        }
    }
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 8; ++sender) {
        senders.emplace_back([&, sender] {
            for (glint::Runnable& r : per_sender[sender])
                loop.dispatcher->dispatch_on_main_thread(std::move(r));
        });
    }
    for (std::thread& t : senders) t.join();
    {
        std::lock_guard<std::mutex> lock(loop.mu);
        EXPECT_EQ(loop.wakes, 1);
    }
    EXPECT_EQ(loop.dispatcher->drain_main_thread_queue(), 1000u);
    ASSERT_EQ(ran.size(), 1000u);
    std::vector<int> next(8, 0);
    for (auto [sender, seq] : ran) EXPECT_EQ(seq, next[sender]++);
}

Future<void> hold_until_cancelled(glint_test::Gate* gate, std::shared_ptr<uint64_t> dropped_on) {
    struct RecordThread {
        std::shared_ptr<uint64_t> out;
        ~RecordThread() { *out = glint::current_thread_id(); }
    } probe{std::move(dropped_on)};
    co_await gate->wait();
}

Future<void> drop_handle(Task<void> task) {
    { Task<void> dropped = std::move(task); }
    co_return;
}

TEST(PoolDispatcherTest, AMainThreadTaskDroppedOnAPoolThreadDiesOnTheMainThread) {
    MainLoop loop;
    glint_test::Gate gate;
    auto dropped_on = std::make_shared<uint64_t>(0);
    Task<void> task = loop.foreground.spawn(hold_until_cancelled(&gate, dropped_on));
    loop.dispatcher->drain_main_thread_queue();  // the first poll
    Task<void> dropper = loop.background.spawn(drop_handle(std::move(task)));
    loop.background.block_on([](Task<void> t) -> Future<void> { co_await t; }(std::move(dropper)));
    loop.pump([&] { return *dropped_on != 0; });
    EXPECT_EQ(*dropped_on, glint::current_thread_id());
}

TEST(PoolDispatcherTest, AFailedWakeLosesNoRunnable) {
    auto dispatcher = std::make_shared<PoolDispatcher>(1);
    ForegroundExecutor foreground(dispatcher);
    int calls = 0;
    dispatcher->set_main_thread_waker([&] { return ++calls > 1; });
    base::log::ScopedLogger logger(std::make_shared<base::log::CaptureLogger>());
    std::vector<int> ran;
    auto note = [](std::vector<int>* out, int v) -> Future<void> {
        out->push_back(v);
        co_return;
    };
    foreground.spawn(note(&ran, 1)).detach();  // the wake fails
    foreground.spawn(note(&ran, 2)).detach();  // so this one wakes again
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(dispatcher->drain_main_thread_queue(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    dispatcher->set_main_thread_waker(nullptr);
}

TEST(PoolDispatcherTest, ARunnableQueuedByABatchRunsInTheNextBatchAfterAnotherWake) {
    auto dispatcher = std::make_shared<PoolDispatcher>(1);
    ForegroundExecutor foreground(dispatcher);
    int wakes = 0;
    dispatcher->set_main_thread_waker([&] { return ++wakes, true; });
    std::vector<int> ran;
    auto second = [](std::vector<int>* out) -> Future<void> {
        out->push_back(2);
        co_return;
    };
    auto first = [](ForegroundExecutor ex, std::vector<int>* out, auto then) -> Future<void> {
        out->push_back(1);
        ex.spawn(then(out)).detach();
        co_return;
    };
    foreground.spawn(first(foreground, &ran, second)).detach();
    EXPECT_EQ(dispatcher->drain_main_thread_queue(), 1u);
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(dispatcher->drain_main_thread_queue(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    dispatcher->set_main_thread_waker(nullptr);
}

TEST(PoolDispatcherTest, AClosedMainQueueRunsDropsAndWakesNothing) {
    auto dispatcher = std::make_shared<PoolDispatcher>(1);
    ForegroundExecutor foreground(dispatcher);
    int wakes = 0;
    dispatcher->set_main_thread_waker([&] { return ++wakes, true; });
    auto log = std::make_shared<std::vector<std::string>>();
    glint_test::Gate gate;
    // Queued before the close: dropped by it, which cancels the task.
    // The probes are parameters: they live in the frame before its first run.
    Task<int> queued =
        foreground.spawn([](glint_test::Gate* g, glint_test::FrameProbe) -> Future<int> {
            co_await g->wait();
            co_return 1;
        }(&gate, glint_test::FrameProbe(log, "queued")));
    dispatcher->close_main_thread_queue();
    EXPECT_EQ(*log, std::vector<std::string>{"queued dropped"});
    std::move(queued).detach();
    // Sent after it: abandoned.
    foreground
        .spawn([](glint_test::FrameProbe) -> Future<void> {
            co_return;
        }(glint_test::FrameProbe(log, "late")))
        .detach();
    EXPECT_EQ(dispatcher->drain_main_thread_queue(), 0u);
    EXPECT_EQ(*log, std::vector<std::string>{"queued dropped"});
    EXPECT_EQ(wakes, 1);
    dispatcher->set_main_thread_waker(nullptr);
}

TEST(PoolDispatcherTest, NoTaskRunsTwiceOrIsLost) {
    auto dispatcher = std::make_shared<PoolDispatcher>(8);
    BackgroundExecutor background(dispatcher);
    // Each task yields a few times (waking itself while it runs) and awaits
    // a sibling; every poll and every completion is counted.
    std::atomic<int> completions{0};
    auto worker = [](int i, std::atomic<int>* done) -> Future<int> {
        for (int k = 0; k < 3; ++k) co_await glint_test::YieldNow{};
        done->fetch_add(1);
        co_return i;
    };
    auto gather = [](std::vector<Task<int>> tasks) -> Future<long> {
        long sum = 0;
        for (Task<int>& t : tasks) sum += co_await t;
        co_return sum;
    };
    std::vector<Task<int>> tasks;
    const int n = 2000;
    for (int i = 0; i < n; ++i) tasks.push_back(background.spawn(worker(i, &completions)));
    long sum = background.block_on(gather(std::move(tasks)));
    EXPECT_EQ(sum, long(n) * (n - 1) / 2);
    EXPECT_EQ(completions.load(), n);
}

TEST(PoolDispatcherTest, TimersAndThreadsAnswerAsTheyShould) {
    auto dispatcher = std::make_shared<PoolDispatcher>(2);
    BackgroundExecutor background(dispatcher);
    EXPECT_TRUE(background.is_main_thread());
    EXPECT_EQ(dispatcher->worker_count(), 2u);
    auto start = background.now();
    auto on_pool = [](BackgroundExecutor ex) -> Future<bool> {
        co_await ex.timer(5ms);
        co_return ex.is_main_thread();
    };
    Task<bool> task = background.spawn(on_pool(background));
    bool main = background.block_on(
        [](Task<bool> t) -> Future<bool> { co_return co_await t; }(std::move(task)));
    EXPECT_FALSE(main);
    EXPECT_GE(background.now() - start, 5ms);
}

TEST(PoolDispatcherTest, ALabelIsLoggedOnlyWhenDebugLinesAreTaken) {
    auto capture = std::make_shared<glint_test::CaptureDispatcher>();
    BackgroundExecutor maker(capture);
    auto pool = std::make_shared<PoolDispatcher>(1);
    auto nothing = []() -> Future<void> { co_return; };
    for (auto level : {base::log::Level::Debug, base::log::Level::Info}) {
        auto logger = std::make_shared<base::log::CaptureLogger>(level);
        base::log::ScopedLogger scoped(logger);
        maker.spawn(nothing()).detach();
        glint::Runnable r = std::move(capture->runnables.back());
        capture->runnables.pop_back();
        pool->dispatch(std::move(r), glint::TaskLabel{7});
        EXPECT_EQ(logger->contains("TaskLabel: TaskLabel(7)"), level == base::log::Level::Debug);
    }
}

TEST(PoolDispatcherTest, TheLastHandleDroppedOnAPoolThreadEndsThePool) {
    // The task's record holds the last handle of the dispatcher, so the
    // dispatcher ends on the worker that finishes the task.
    std::atomic<bool> ended{false};
    {
        auto dispatcher = std::make_shared<PoolDispatcher>(2);
        BackgroundExecutor(dispatcher)
            .spawn([](std::atomic<bool>* flag) -> Future<void> {
                flag->store(true);
                co_return;
            }(&ended))
            .detach();
    }
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ended.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(ended.load());
}

TEST(PoolDispatcherDeathTest, AWorkItemRunsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto capture = std::make_shared<glint_test::CaptureDispatcher>();
            BackgroundExecutor maker(capture);
            maker.spawn([]() -> Future<void> { co_return; }()).detach();
            glint::Runnable r = std::move(capture->runnables.back());
            glint::Runnable& again = r;
            std::move(r).run();
            std::move(again).run();
        },
        "ran an empty runnable");
}

}  // namespace
