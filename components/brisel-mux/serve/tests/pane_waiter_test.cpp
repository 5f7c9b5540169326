#include "brisel_mux/serve/pane/look.hpp"
#include "brisel_mux/serve/pane/waiter.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace brisel_mux::serve::pane {
namespace {

TEST(Waiter, RunsOnceAfterTheLastArrival) {
    auto w = Waiter::make(2);
    int runs = 0;
    Failures got;
    w->then([&](Failures f) {
        ++runs;
        got = std::move(f);
    });
    w->arrive("pane 1", "it exited");
    EXPECT_EQ(runs, 0);
    w->arrive("pane 2");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(got, (Failures{{"pane 1", "it exited"}}));
    w->arrive("pane 3");  // past the count: nothing more
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(w->pending(), 0u);
}

TEST(Waiter, ThenAfterEveryArrivalRunsAtOnce) {
    auto w = Waiter::make(2);
    w->arrive("a", "one");
    w->arrive("b", "two");
    Failures got;
    w->then([&](Failures f) { got = std::move(f); });
    EXPECT_EQ(got, (Failures{{"a", "one"}, {"b", "two"}}));
}

TEST(Waiter, ALaterContinuationReplacesAnEarlierOne) {
    auto w = Waiter::make(1);
    int first = 0, second = 0;
    w->then([&](Failures) { ++first; });
    w->then([&](Failures) { ++second; });
    w->arrive("a");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(Waiter, ZeroArrivalsRunAtOnce) {
    auto w = Waiter::make(0);
    int runs = 0;
    w->then([&](Failures f) {
        EXPECT_TRUE(f.empty());
        ++runs;
    });
    EXPECT_EQ(runs, 1);
}

// Arrivals from many threads: the continuation runs exactly once, with every
// failure, and may take the waiter again (it runs outside the lock).
TEST(Waiter, ArrivalsFromManyThreads) {
    constexpr int N = 16;
    auto w = Waiter::make(N);
    std::atomic<int> runs{0};
    size_t failures = 0;
    w->then([&](Failures f) {
        ++runs;
        failures = f.size();
        EXPECT_EQ(w->pending(), 0u);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        threads.emplace_back([w, i] {
            if (i % 2)
                w->arrive("pane " + std::to_string(i), "failed");
            else
                w->arrive("pane " + std::to_string(i));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(failures, static_cast<size_t>(N / 2));
}

TEST(Look, DroppedUnrunAnswersWithNothing) {
    int calls = 0;
    bool got_null = false;
    {
        Look look([&](brisel_vt::term::VtTerm* t) {
            ++calls;
            got_null = t == nullptr;
        });
        Look moved = std::move(look);  // the moved-from one owes nothing
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got_null);
}

TEST(Look, RunOnceThenNothingOnDrop) {
    int calls = 0;
    brisel_vt::term::VtTerm* seen = nullptr;
    // Run is handed a terminal by reference; a stand-in address is enough
    // here, it is never read.
    alignas(16) unsigned char storage[16] = {};
    auto* fake = reinterpret_cast<brisel_vt::term::VtTerm*>(storage);
    {
        Look look([&](brisel_vt::term::VtTerm* t) {
            ++calls;
            seen = t;
        });
        look.run(*fake);
        look.run(*fake);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, fake);
}

TEST(Look, DroppedWhileUnwindingDoesNotCall) {
    int calls = 0;
    try {
        Look look([&](brisel_vt::term::VtTerm*) { ++calls; });
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace brisel_mux::serve::pane
