#include "brisel_mux/serve/heap.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brisel_mux::serve::heap {
namespace {

using namespace std::chrono_literals;

// One step of a pacing script: free, or tick at a time after the first use.
struct Step {
    enum Op { Free, Tick } op;
    std::chrono::milliseconds at{};  // for Tick, after the first use
    bool trims = false;              // for Tick: what it answers
};

struct PacingCase {
    const char* name;
    std::vector<Step> steps;
    uint64_t calls;
    uint64_t last_ms;
    bool pending;
};

TEST(HeapTrimmer, PacesTrimsOncePerSecond) {
    const PacingCase cases[] = {
        {"nothing freed", {{Step::Tick, 500ms, false}}, 0, 0, false},
        {"first free trims at once", {{Step::Free}, {Step::Tick, 500ms, true}}, 1, 500, false},
        {"second trim waits a second",
         {{Step::Free},
          {Step::Tick, 500ms, true},
          {Step::Free},
          {Step::Tick, 1100ms, false},
          {Step::Tick, 1499ms, false},
          {Step::Tick, 1500ms, true}},
         2,
         1500,
         false},
        {"held back trim keeps the note",
         {{Step::Free}, {Step::Tick, 500ms, true}, {Step::Free}, {Step::Tick, 1100ms, false}},
         1,
         500,
         true},
        {"trim at the first instant is not never",
         {{Step::Free}, {Step::Tick, 0ms, true}, {Step::Free}, {Step::Tick, 500ms, false}},
         1,
         1,
         true},
        {"a tick before the first use counts as its instant",
         {{Step::Free}, {Step::Tick, -5ms, true}},
         1,
         1,
         false},
        {"ticks without a free do not count",
         {{Step::Free}, {Step::Tick, 10ms, true}, {Step::Tick, 5000ms, false}},
         1,
         10,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock clock;
        int given_back = 0;
        Trimmer trimmer(clock, [&] { ++given_back; });
        const base::MonoTime zero = clock.now();
        for (const auto& step : c.steps) {
            if (step.op == Step::Free) {
                trimmer.freed();
            } else {
                EXPECT_EQ(trimmer.tick(zero + step.at), step.trims) << step.at.count();
            }
        }
        EXPECT_EQ(trimmer.calls(), c.calls);
        EXPECT_EQ(given_back, static_cast<int>(c.calls));
        EXPECT_EQ(trimmer.last_ms(), c.last_ms);
        EXPECT_EQ(trimmer.pending(), c.pending);
    }
}

TEST(HeapTrimmer, OnlyTheLatestBellRings) {
    base::ManualClock clock;
    Trimmer trimmer(clock, [] {});
    auto first_alive = std::make_shared<int>(0);
    int first = 0;
    int second = 0;
    trimmer.ring_on_free([&first, keep = first_alive] { ++first; });
    trimmer.freed();
    std::weak_ptr<int> watch = first_alive;
    first_alive.reset();
    trimmer.ring_on_free([&second] { ++second; });
    EXPECT_TRUE(watch.expired()) << "the replaced bell is released";
    trimmer.freed();
    trimmer.freed();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST(HeapTrimmer, ThreadsTickingAtOnceTrimOnce) {
    base::ManualClock clock;
    std::atomic<int> given_back{0};
    Trimmer trimmer(clock, [&] { given_back.fetch_add(1); });
    trimmer.freed();
    const base::MonoTime at = clock.now() + 2s;
    std::atomic<int> yes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (trimmer.tick(at)) yes.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(yes.load(), 1);
    EXPECT_EQ(given_back.load(), 1);
    EXPECT_EQ(trimmer.calls(), 1u);
}

TEST(HeapPacer, FreedAnswersWhetherItWasNoted) {
    base::ManualClock clock;
    Pacer pacer(clock);
    EXPECT_FALSE(pacer.freed());
    EXPECT_TRUE(pacer.freed());
    EXPECT_TRUE(pacer.due(clock.now() + 2s));
    EXPECT_FALSE(pacer.pending());
    EXPECT_FALSE(pacer.freed());
    EXPECT_EQ(pacer.last_ms(), 2000u);
}

TEST(HeapProcess, TrimsThroughTheAllocator) {
    // The process trimmer runs on the real clock; a free and a tick far
    // enough ahead always trim once, whatever came before in this process.
    heap::freed();
    uint64_t before = heap::calls();
    EXPECT_TRUE(heap::tick(std::chrono::steady_clock::now() + 24h));
    EXPECT_EQ(heap::calls(), before + 1);
    EXPECT_FALSE(heap::pending());
}

}  // namespace
}  // namespace brisel_mux::serve::heap
