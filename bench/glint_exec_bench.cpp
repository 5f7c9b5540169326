// The UI framework's executors on the pool dispatcher: how long a
// main-thread task woken from a pool thread waits before it runs, how many
// background tasks the pool takes a second, and one update of the App
// through its asynchronous handle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "glint/app.hpp"
#include "glint/async_app.hpp"
#include "glint/executor.hpp"
#include "glint/pool_dispatcher.hpp"
#include "glint/test_dispatcher.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The run loop's side: the wake hook signals, the loop drains.
struct MainLoop {
    std::shared_ptr<glint::PoolDispatcher> dispatcher = std::make_shared<glint::PoolDispatcher>();
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;

    MainLoop() {
        dispatcher->set_main_thread_waker([this] {
            {
                std::lock_guard<std::mutex> lock(mu);
                woken = true;
            }
            cv.notify_one();
            return true;
        });
    }
    ~MainLoop() { dispatcher->set_main_thread_waker(nullptr); }

    void wait_and_drain() {
        {
            std::unique_lock<std::mutex> lock(mu);
            cv.wait(lock, [&] { return woken; });
            woken = false;
        }
        dispatcher->drain_main_thread_queue();
    }
};

glint::Future<Clock::time_point> stamp_on_pool() {
    co_return Clock::now();
}

glint::Future<void> stamp_on_main(glint::Task<Clock::time_point> woke, std::vector<double>* out,
                                  bool* done) {
    Clock::time_point sent = co_await woke;
    out->push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    *done = true;
}

void BM_MainThreadWakeLatency(benchmark::State& state) {
    MainLoop loop;
    glint::BackgroundExecutor background(loop.dispatcher);
    glint::ForegroundExecutor foreground(loop.dispatcher);
    std::vector<double> micros;
    for (auto _ : state) {
        bool done = false;
        // The first poll parks the main-thread task on the pool task; the
        // pool task's end wakes it, and the sample runs from that end to
        // the main thread's poll.
        foreground.spawn(stamp_on_main(background.spawn(stamp_on_pool()), &micros, &done)).detach();
        while (!done) loop.wait_and_drain();
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_MainThreadWakeLatency)->Iterations(20000)->UseRealTime();

glint::Future<void> count_one(std::atomic<int64_t>* left) {
    left->fetch_sub(1, std::memory_order_relaxed);
    co_return;
}

void BM_BackgroundSpawnThroughput(benchmark::State& state) {
    auto dispatcher = std::make_shared<glint::PoolDispatcher>();
    glint::BackgroundExecutor background(dispatcher);
    const int64_t batch = 100000;
    for (auto _ : state) {
        std::atomic<int64_t> left{batch};
        for (int64_t i = 0; i < batch; ++i) background.spawn(count_one(&left)).detach();
        while (left.load(std::memory_order_relaxed) > 0) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_BackgroundSpawnThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Counter {
    int n = 0;
};

void BM_AsyncAppUpdateRoundTrip(benchmark::State& state) {
    auto dispatcher = std::make_shared<glint::TestDispatcher>();
    glint::Application application = glint::Application::headless(dispatcher);
    glint::AsyncApp cx = application.cell().borrow_mut()->to_async();
    glint::Entity<Counter> counter =
        *cx.new_entity<Counter>([](glint::Context<Counter>&) { return Counter{}; });
    for (auto _ : state) {
        auto r = cx.update_entity(counter, [](Counter& c, glint::Context<Counter>& ecx) {
            ++c.n;
            ecx.notify();
        });
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_AsyncAppUpdateRoundTrip);

}  // namespace

BENCHMARK_MAIN();
