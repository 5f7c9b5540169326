#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "executor_fixture.hpp"
#include "glint/executor.hpp"
#include "glint/task.hpp"
#include "glint/test_dispatcher.hpp"

namespace {

using namespace std::chrono_literals;
using glint::BackgroundExecutor;
using glint::ForegroundExecutor;
using glint::Future;
using glint::Task;
using glint_test::FrameProbe;
using glint_test::Gate;
using glint_test::Harness;
using Log = std::shared_ptr<std::vector<std::string>>;

Future<void> record(Log log, std::string what) {
    log->push_back(what);
    co_return;
}

Future<int> await_task(Task<int> task) {
    co_return co_await task;
}

Future<void> await_void(Task<void> task, Log log, std::string what) {
    co_await task;
    log->push_back(what);
}

Future<void> yield_twice(Log log, std::string name) {
    log->push_back(name + "1");
    co_await glint_test::YieldNow{};
    log->push_back(name + "2");
}

Future<int> wait_gate(Gate* gate, Log log, std::string name) {
    FrameProbe probe{log, name};
    co_await gate->wait();
    co_return 7;
}

Future<int> inner(Gate* gate) {
    co_await gate->wait();
    co_return 20;
}

Future<int> outer(Gate* gate) {
    int a = co_await inner(gate);
    int b = co_await inner(gate);  // the gate is open by now: runs straight through
    co_return a + b + 2;
}

TEST(ExecutorTest, EdgeCases) {
    struct Case {
        const char* name;
        void (*run)(Harness& h);
    };
    const Case cases[] = {
        {"a zero timer is ready at once and reaches no platform timer",
         [](Harness& h) {
             Task<void> timer = h.background.timer(0ns);
             EXPECT_TRUE(timer.is_ready_form());
             EXPECT_EQ(h.dispatcher->pending_timer_count(), 0u);
             h.background.block_on(
                 [](Task<void> t) -> Future<void> { co_await t; }(std::move(timer)));
         }},
        {"a timer's delay counts from the call, not from the first await",
         [](Harness& h) {
             Log log = std::make_shared<std::vector<std::string>>();
             Task<void> timer = h.background.timer(400ms);
             h.dispatcher->advance_clock(399ms);
             EXPECT_EQ(h.dispatcher->pending_timer_count(), 1u);
             h.dispatcher->advance_clock(1ms);
             EXPECT_EQ(h.dispatcher->pending_timer_count(), 0u);
             h.foreground.spawn(await_void(std::move(timer), log, "fired")).detach();
             h.dispatcher->run_until_parked();
             EXPECT_EQ(*log, std::vector<std::string>{"fired"});
         }},
        {"a dropped timer's record is freed when it fires, waking nobody",
         [](Harness& h) {
             { Task<void> timer = h.background.timer(5ms); }
             EXPECT_EQ(h.dispatcher->pending_timer_count(), 1u);
             h.dispatcher->advance_clock(5ms);
             EXPECT_EQ(h.dispatcher->pending_timer_count(), 0u);
             EXPECT_EQ(h.dispatcher->background_queue_len(), 0u);
             // The sanitizer's leak check holds the rest.
         }},
        {"a detached task runs to completion and its output is dropped when made",
         [](Harness& h) {
             Log log = std::make_shared<std::vector<std::string>>();
             Gate gate;
             h.foreground.spawn(wait_gate(&gate, log, "frame")).detach();
             h.dispatcher->run_until_parked();
             EXPECT_TRUE(log->empty());
             gate.release();
             h.dispatcher->run_until_parked();
             EXPECT_EQ(*log, std::vector<std::string>{"frame dropped"});
         }},
        {"a task woken during its own poll runs after those already queued",
         [](Harness& h) {
             Log log = std::make_shared<std::vector<std::string>>();
             h.foreground.spawn(yield_twice(log, "a")).detach();
             h.foreground.spawn(record(log, "b")).detach();
             h.dispatcher->run_until_parked();
             EXPECT_EQ(*log, (std::vector<std::string>{"a1", "b", "a2"}));
         }},
        {"block_on_until past its deadline polls once and hands the future back",
         [](Harness& h) {
             int checks = 0;
             auto never = [](int* c) -> Future<int> {
                 co_await glint_test::Never{c};
                 co_return 1;
             };
             auto result = h.background.block_on_until(never(&checks), h.background.now() - 1ms);
             ASSERT_EQ(result.index(), 1u);
             EXPECT_EQ(checks, 1);
             EXPECT_TRUE(static_cast<bool>(std::get<1>(result).future));
             EXPECT_EQ(glint::TimedOut<int>::message(), "Timed out before future resolved");
         }},
        {"block_on_until gives up at its deadline on the dispatcher's clock",
         [](Harness& h) {
             int checks = 0;
             auto never = [](int* c) -> Future<int> {
                 co_await glint_test::Never{c};
                 co_return 1;
             };
             base::MonoTime start = h.background.now();
             auto result = h.background.block_on_until(never(&checks), start + 100ms);
             EXPECT_EQ(result.index(), 1u);
             EXPECT_EQ(h.background.now() - start, 100ms);
         }},
        {"block_on runs background work and timers while it waits",
         [](Harness& h) {
             Task<int> work = h.background.spawn([](BackgroundExecutor ex) -> Future<int> {
                 co_await ex.timer(30ms);
                 co_return 41;
             }(h.background));
             EXPECT_EQ(h.background.block_on(await_task(std::move(work))), 41);
         }},
        {"dropping an unfinished task's handle drops its frame in one more run step",
         [](Harness& h) {
             Log log = std::make_shared<std::vector<std::string>>();
             Gate gate;
             {
                 Task<int> task = h.foreground.spawn(wait_gate(&gate, log, "frame"));
                 h.dispatcher->run_until_parked();
             }
             EXPECT_TRUE(log->empty());
             EXPECT_EQ(h.dispatcher->main_queue_len(), 1u);
             h.dispatcher->run_until_parked();
             EXPECT_EQ(*log, std::vector<std::string>{"frame dropped"});
         }},
        {"a future awaiting futures runs them as part of its own task",
         [](Harness& h) {
             Gate gate;
             Task<int> task = h.background.spawn(outer(&gate));
             h.dispatcher->run_until_parked();
             gate.release();
             EXPECT_EQ(h.background.block_on(await_task(std::move(task))), 42);
         }},
        {"a ready handle yields its value",
         [](Harness& h) { EXPECT_EQ(h.background.block_on(await_task(Task<int>::ready(5))), 5); }},
        {"is_main_thread is false while a background runnable runs",
         [](Harness& h) {
             auto probe = [](BackgroundExecutor ex) -> Future<bool> {
                 co_return ex.is_main_thread();
             };
             EXPECT_TRUE(h.background.is_main_thread());
             Task<bool> task = h.background.spawn(probe(h.background));
             h.dispatcher->run_until_parked();
             bool on_main = h.background.block_on(
                 [](Task<bool> t) -> Future<bool> { co_return co_await t; }(std::move(task)));
             EXPECT_FALSE(on_main);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.run(h);
    }
}

TEST(ExecutorTest, TaskLabelsCountFromOne) {
    std::atomic<uint64_t> counter{1};
    EXPECT_EQ(glint::TaskLabel::next_from(counter).value, 1u);
    EXPECT_EQ(glint::TaskLabel::next_from(counter).value, 2u);
    EXPECT_NE(glint::TaskLabel::next().value, 0u);
}

TEST(ExecutorTest, InterleavingsReplayFromTheirSeed) {
    auto order = [](uint64_t seed) {
        Harness h(seed);
        Log log = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < 6; ++i) {
            h.foreground.spawn(record(log, "m" + std::to_string(i))).detach();
            h.background.spawn(record(log, "b" + std::to_string(i))).detach();
        }
        h.dispatcher->run_until_parked();
        return *log;
    };
    for (uint64_t seed : {1u, 2u, 3u, 77u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(order(seed), order(seed));
    }
    bool differs = false;
    for (uint64_t seed = 2; seed < 10 && !differs; ++seed) differs = order(1) != order(seed);
    EXPECT_TRUE(differs);
}

TEST(ExecutorDeathTest, BrokenRulesStopWithTheirMessages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Harness h;
            Task<int> task = h.foreground.spawn(await_task(Task<int>::ready(1)));
            h.dispatcher->drop_queued();
            h.background.block_on(await_task(std::move(task)));
        },
        "`Task` polled after completion");
    EXPECT_DEATH(
        {
            Harness h;
            Task<int> ready = Task<int>::ready(1);
            auto twice = [](Task<int>* t) -> Future<int> {
                int a = co_await *t;
                int b = co_await *t;
                co_return a + b;
            };
            h.background.block_on(twice(&ready));
        },
        "`Task` polled after completion");
    EXPECT_DEATH(
        {
            Harness h;
            h.foreground.spawn(await_task(Task<int>::ready(1))).detach();
            std::thread([&] { h.dispatcher->run_until_parked(); }).join();
        },
        "local task polled by a thread that didn't spawn it. Task spawned at "
        ".*executor_test.cpp:[0-9]+:[0-9]+");
    EXPECT_DEATH(
        {
            Harness h;
            h.foreground.spawn(await_task(Task<int>::ready(1))).detach();
            std::thread([&] { h.dispatcher->drop_queued(); }).join();
        },
        "local task dropped by a thread that didn't spawn it. Task spawned at "
        ".*executor_test.cpp:[0-9]+:[0-9]+");
    EXPECT_DEATH(
        {
            std::atomic<uint64_t> wrapped{0};
            glint::TaskLabel::next_from(wrapped);
        },
        "the task label counter wrapped round to 0");
}

}  // namespace
