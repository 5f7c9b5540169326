#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "brisel_mux/serve/run/threads.hpp"
#include "os/digest.hpp"
#include "link_support.hpp"
#include "os/thread.hpp"
#include "test_support/log.hpp"

namespace brisel_mux::serve::run {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(SpawnNamed, RunsTheWorkOnItsNamedThreadAndLogsAFault) {
    auto log = std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped(log);
    auto name = std::make_shared<std::promise<std::string>>();
    spawn_named("letters clock", [name] { name->set_value(os::thread::current_name()); });
    EXPECT_EQ(name->get_future().get(), "letters clock");
    spawn_named("versions", [] { throw std::runtime_error("no versions"); });
    EXPECT_TRUE(log->wait_for("thread `versions` panicked: no versions")) << log->text();
}

// A clock thread run to its end on a clock the test moves.
struct ClockRun {
    base::ManualClock clock;
    std::atomic<bool> superseded{false};
    std::atomic<bool> frozen{false};
    std::atomic<int> passes{0};
    ClockHooks hooks() {
        return ClockHooks{
            .wait_committed = [] {},
            .superseded =
                [this] {
                    ++passes;
                    return superseded.load();
                },
            .frozen = [this] { return frozen.load(); },
        };
    }
    void pass(std::chrono::nanoseconds period) {
        const int before = passes;
        step(clock, period);
        ASSERT_TRUE(test_support::eventually([&] { return passes > before; }));
    }
};

TEST(PeersClock, TicksEvery15SecondsUnlessFrozenAndEndsWhenSuperseded) {
    ClockRun run;
    std::vector<int64_t> ticks;
    std::mutex mu;
    std::thread thread([&] {
        peers_clock(run.hooks(), run.clock, [&](int64_t ms) {
            std::lock_guard lock(mu);
            ticks.push_back(ms);
        });
    });
    const int64_t start = base::unix_millis(run.clock.wall_now());
    run.pass(15s);
    run.frozen = true;
    run.pass(15s);
    run.frozen = false;
    run.superseded = true;
    run.pass(15s);
    thread.join();
    std::lock_guard lock(mu);
    EXPECT_EQ(ticks, std::vector<int64_t>{start + 15000}) << "one tick, the frozen one skipped";
}

TEST(LettersClock, HandsEachWaitingPaneOnEveryTwoSeconds) {
    ClockRun run;
    std::vector<uint64_t> delivered;
    std::thread thread([&] {
        letters_clock(
            run.hooks(), run.clock,
            [] {
                return std::vector<uint64_t>{4, 7};
            },
            [&](uint64_t pane) { delivered.push_back(pane); });
    });
    run.pass(2s);
    run.superseded = true;
    run.pass(2s);
    thread.join();
    EXPECT_EQ(delivered, (std::vector<uint64_t>{4, 7}));
}

TEST(Versions, CollectsOnceThreeSecondsAfterTheStart) {
    base::ManualClock clock;
    std::atomic<int> collected{0};
    std::thread thread([&] { versions(clock, [&] { ++collected; }); });
    step(clock, 2999ms);
    EXPECT_EQ(collected, 0);
    clock.advance(1ms);
    thread.join();
    EXPECT_EQ(collected, 1);
}

TEST(BinarySha, StoresTheProgramsDigest) {
    std::string stored;
    binary_sha([] { return os::own_sha(); }, [&](std::string sha) { stored = std::move(sha); });
    EXPECT_EQ(stored.size(), 64u);
    binary_sha([] { return std::string(); }, [&](std::string) { stored = "called"; });
    EXPECT_NE(stored, "called") << "an unknown digest is not stored";
}

// A brain with nothing in it.
class EmptyBrain final : public idle::IdleProbe {
public:
    void wait_committed() override {}
    bool superseded() override {
        ++passes;
        return false;
    }
    size_t open_clients() override { return 0; }
    size_t live_panes() override { return 0; }
    bool any_pane_awake() override { return false; }
    std::optional<bool> settle(std::chrono::milliseconds) override { return std::nullopt; }
    std::atomic<int> passes{0};
};

TEST(Idle, AnIdleBrainEndsWithTheIdleCodeAfterItsLimit) {
    auto log = std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped(log);
    base::ManualClock clock;
    EmptyBrain brain;
    std::atomic<int> code{-1};
    std::thread thread([&] { run::idle(brain, clock, 1s, [&](int c) { code = c; }); });
    // Checks every 100 ms: idle from the first check, over the limit 1 s on.
    const auto pass = [&] {
        const int before = brain.passes;
        step(clock, 100ms);
        ASSERT_TRUE(test_support::eventually([&] { return brain.passes > before; }));
    };
    for (int i = 0; i < 10; ++i) pass();
    EXPECT_EQ(code, -1);
    pass();
    thread.join();
    EXPECT_EQ(code, 75);
    EXPECT_EQ(log->count("the brain exits idle"), 1u) << log->text();
}

}  // namespace
}  // namespace brisel_mux::serve::run
