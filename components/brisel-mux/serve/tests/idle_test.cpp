#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "brisel_mux/serve/idle.hpp"
#include "test_support/eventually.hpp"

namespace brisel_mux::serve::idle {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(CheckPeriod, IsATenthOfTheLimitBetween50MsAnd5S) {
    const std::pair<nanoseconds, nanoseconds> cases[] = {
        {0s, 50ms},  {100ms, 50ms}, {499ms, 50ms},     {500ms, 50ms}, {501ms, 50100us},
        {1s, 100ms}, {20s, 2s},     {49990ms, 4999ms}, {50s, 5s},     {3600s, 5s},
    };
    for (const auto& [limit, period] : cases) {
        EXPECT_EQ(check_period(limit), period) << limit.count();
    }
}

TEST(ExitLine, NamesTheLimitInWholeSeconds) {
    EXPECT_EQ(exit_line(1s),
              "no pane has run and no deck has been connected for 1 s: the brain exits idle");
    EXPECT_EQ(exit_line(1999ms),
              "no pane has run and no deck has been connected for 1 s: the brain exits idle");
    EXPECT_EQ(exit_line(0s),
              "no pane has run and no deck has been connected for 0 s: the brain exits idle");
}

// The brain as the watch sees it at one pass.
struct Seen {
    size_t clients = 0;
    size_t panes = 0;
    bool awake = false;
    bool superseded = false;
};

class FakeProbe final : public IdleProbe {
public:
    Seen seen;
    std::optional<bool> settles;  // none: no state store
    int settle_calls = 0;
    std::vector<std::string> asked;  // which checks ran, in order

    std::atomic<int> passes{0};

    void wait_committed() override {}
    bool superseded() override {
        ++passes;
        return seen.superseded;
    }
    size_t open_clients() override {
        asked.push_back("clients");
        return seen.clients;
    }
    size_t live_panes() override {
        asked.push_back("panes");
        return seen.panes;
    }
    bool any_pane_awake() override {
        asked.push_back("records");
        return seen.awake;
    }
    std::optional<bool> settle(milliseconds limit) override {
        EXPECT_EQ(limit, 2000ms);
        ++settle_calls;
        return settles;
    }
};

TEST(IdlePass, StopsAtTheFirstCheckThatFindsTheBrainBusy) {
    struct Case {
        Seen seen;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {{.clients = 1}, {"clients"}},
        {{.panes = 2}, {"clients", "panes"}},
        {{.awake = true}, {"clients", "panes", "records"}},
        {{}, {"clients", "panes", "records"}},
        {{.clients = 1, .superseded = true}, {}},
    };
    for (const auto& c : cases) {
        FakeProbe probe;
        probe.seen = c.seen;
        IdleWatch watch(10s);
        watch.pass(probe, base::MonoTime{} + 1s);
        EXPECT_EQ(probe.asked, c.asked);
    }
}

// A script of passes one period apart (limit 1 s, so every 100 ms): what the
// brain looks like at each, and what the pass decides.
struct Step {
    Seen seen;
    Verdict verdict = Verdict::Watch;
    bool stay_up_line = false;
};

struct Scenario {
    const char* name;
    std::optional<bool> settles;
    std::vector<Step> steps;
};

std::vector<Step> idle_for(int passes, Step last = {}) {
    std::vector<Step> steps(passes - 1);
    steps.push_back(last);
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(IdlePass, PeriodsAsScripts) {
    const Step exits{.verdict = Verdict::Exit};
    const Step stays{.verdict = Verdict::Watch, .stay_up_line = true};
    // The first idle pass starts the count; the limit is reached 10 passes
    // later, so the exit comes after the limit plus one period.
    const Scenario scenarios[] = {
        {"no store exits", std::nullopt, idle_for(11, exits)},
        {"settled store exits", true, idle_for(11, exits)},
        {"a moment of a client starts again", std::nullopt,
         idle_for(5) + std::vector<Step>{{.seen = {.clients = 1}}} + idle_for(11, exits)},
        {"a live pane starts again", std::nullopt,
         idle_for(10) + std::vector<Step>{{.seen = {.panes = 1}}} + idle_for(11, exits)},
        {"an awake record starts again", std::nullopt,
         idle_for(10) + std::vector<Step>{{.seen = {.awake = true}}} + idle_for(11, exits)},
        {"an unsettled store stays up a full limit more", false,
         idle_for(11, stays) + idle_for(11, stays)},
        {"superseded ends quietly", std::nullopt,
         idle_for(3) + std::vector<Step>{{.seen = {.superseded = true}, .verdict = Verdict::Quit}}},
    };
    for (const auto& s : scenarios) {
        FakeProbe probe;
        probe.settles = s.settles;
        IdleWatch watch(1s);
        ASSERT_EQ(watch.period(), 100ms);
        base::MonoTime now{};
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            now += watch.period();
            probe.seen = step.seen;
            const auto result = watch.pass(probe, now);
            ASSERT_EQ(result.verdict, step.verdict) << s.name << ", pass " << i;
            if (step.verdict == Verdict::Exit) {
                EXPECT_EQ(result.line, exit_line(1s)) << s.name;
            } else if (step.stay_up_line) {
                EXPECT_EQ(result.line, std::string(STAY_UP_LINE)) << s.name;
                EXPECT_FALSE(watch.idle_since()) << s.name;
            } else {
                EXPECT_FALSE(result.line) << s.name << ", pass " << i;
            }
        }
    }
}

// Runs the watch's loop on its own thread over a manual clock.
struct Running {
    base::ManualClock clock;
    FakeProbe probe;
    IdleWatch watch{1s};
    std::atomic<bool> done{false};
    Verdict verdict = Verdict::Watch;
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            verdict = watch.run(probe, clock);
            done = true;
        });
    }
    int periods = 0;

    // Lets one more period pass once the watch sleeps after its last pass;
    // false when it has ended.
    bool step() {
        const bool waiting = test_support::eventually(
            [&] { return done || (clock.sleepers() == 1 && probe.passes == periods); });
        if (!waiting || done) return false;
        clock.advance(watch.period());
        ++periods;
        return true;
    }
    ~Running() {
        if (thread.joinable()) thread.join();
    }
};

TEST(IdleRun, ExitsAfterTheLimitAndLogsItsLine) {
    auto logger = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(logger);
    Running r;
    r.start();
    while (r.step()) {
    }
    r.thread.join();
    EXPECT_EQ(r.verdict, Verdict::Exit);
    EXPECT_EQ(r.periods, 11);
    EXPECT_TRUE(logger->contains(exit_line(1s)));
}

TEST(IdleRun, ASupersededBrainsWatchEndsWithoutALine) {
    auto logger = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(logger);
    Running r;
    r.probe.seen.superseded = true;
    r.start();
    while (r.step()) {
    }
    r.thread.join();
    EXPECT_EQ(r.verdict, Verdict::Quit);
    EXPECT_TRUE(logger->lines().empty());
}

}  // namespace
}  // namespace brisel_mux::serve::idle
