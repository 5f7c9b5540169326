// The folder gate: one read per path, a 2 s budget on the gate's clock, and
// the misses Late, StillHangs and Lost; the folder probe and the folder a
// new pane falls back to.
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "brisel_mux/serve/checkout/probe.hpp"
#include "test_support/eventually.hpp"
#include "test_support/log.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::checkout {
namespace {

using namespace std::chrono_literals;
using Gate = PathGate<int>;

// A read that blocks until the test lets it go.
struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int reads = 0;

    int read(int value) {
        std::unique_lock lock(mu);
        ++reads;
        cv.wait(lock, [&] { return open; });
        return value;
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
    int count() {
        std::lock_guard lock(mu);
        return reads;
    }
};

struct GateTest : ::testing::Test {
    std::shared_ptr<test_support::WaitableLogger> log =
        std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped{log};
    base::ManualClock clock;
    std::shared_ptr<Gate> gate = Gate::make(clock);
};

TEST_F(GateTest, AHangingReadIsSharedMissedLateThenStillHangsUntilItReturns) {
    auto latch = std::make_shared<Latch>();
    const std::filesystem::path path = "/share/slow";
    auto ask = [&] { return gate->ask(path, [latch] { return latch->read(7); }); };

    auto first = std::async(std::launch::async, ask);
    ASSERT_TRUE(test_support::eventually([&] { return latch->count() == 1; }));
    // Written another way, the same path: the second asker joins the read.
    auto second = std::async(std::launch::async,
                             [&] { return gate->ask("/share//slow", [] { return 99; }); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);

    clock.advance(2s);
    EXPECT_EQ(std::get<Miss>(first.get()), Miss::Late);
    EXPECT_EQ(std::get<Miss>(second.get()), Miss::Late);
    EXPECT_EQ(log->count("stat of /share/slow gave no answer in 2 s"), 1u) << log->text();
    EXPECT_EQ(log->count("stat of /share//slow gave no answer in 2 s"), 1u);
    EXPECT_EQ(latch->count(), 1);

    // Past the deadline: told at once, no second read.
    EXPECT_EQ(std::get<Miss>(gate->ask(path, [] { return 1; })), Miss::StillHangs);
    EXPECT_EQ(log->count("stat of /share/slow still hangs: not asked again"), 1u);

    latch->release();
    ASSERT_TRUE(test_support::eventually([&] { return gate->in_flight() == 0; }));
    const auto fresh = gate->ask(path, [] { return 5; });
    ASSERT_TRUE(std::holds_alternative<int>(fresh));
    EXPECT_EQ(std::get<int>(fresh), 5);
}

TEST_F(GateTest, AReadThatThrowsIsLostAtOnceAndLogged) {
    const auto answer = gate->ask("/broken", []() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(std::get<Miss>(answer), Miss::Lost);
    EXPECT_EQ(log->count("stat of /broken panicked"), 1u);
    EXPECT_EQ(gate->in_flight(), 0u);
}

TEST_F(GateTest, AQuickReadAnswersItsValueOnAStatThread) {
    std::string name;
    const auto answer = gate->ask("/quick", [&] {
        name = os::thread::current_name();
        return 3;
    });
    EXPECT_EQ(std::get<int>(answer), 3);
    EXPECT_EQ(name, "folder stat");
}

TEST(MissNames, AreTheirWords) {
    EXPECT_EQ(miss_name(Miss::Late), "Late");
    EXPECT_EQ(miss_name(Miss::StillHangs), "StillHangs");
    EXPECT_EQ(miss_name(Miss::Lost), "Lost");
}

TEST(ProbeFolder, TellsFoldersFilesMissingAndUndecidedPaths) {
    test_support::TempDir dir;
    const auto file = dir.path() / "file";
    std::ofstream(file) << "x";
    const struct {
        std::filesystem::path path;
        Verdict verdict;
    } cases[] = {
        {dir.path(), Verdict::Folder},
        {file, Verdict::NoFolder},
        {dir.path() / "missing", Verdict::NoFolder},
        {file / "below", Verdict::NoFolder},
        {dir.path() / std::string(300, 'n'), Verdict::Unknown},  // a name too long
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_folder(c.path), c.verdict) << c.path;
    }
}

TEST(UsableFolder, FindsTheNearestExistingParentElseTheFallback) {
    test_support::TempDir dir;
    test_support::TempDir home;
    const auto file = dir.path() / "file";
    std::ofstream(file) << "x";
    const std::optional<std::filesystem::path> fallback = home.path();
    const auto missing_top = std::filesystem::path("/brisel-no-such-top") / "deeper";
    const struct {
        std::filesystem::path path;
        std::optional<std::filesystem::path> fallback;
        std::optional<std::string> want;
    } cases[] = {
        {dir.path() / "gone" / "deeper", fallback, dir.path().string()},
        {file, fallback, dir.path().string()},
        {dir.path(), fallback, std::nullopt},           // a folder stays
        {"relative/gone", fallback, std::nullopt},      // relative: as it is
        {missing_top, fallback, home.path().string()},  // never the root
        {missing_top, std::nullopt, std::nullopt},
        {missing_top, home.path() / "gone", std::nullopt},  // the fallback must be a folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_folder(c.path, c.fallback), c.want) << c.path;
    }
}

TEST(UsableFolder, LeavesAnUndecidedPathAlone) {
    const auto unknown = [](const std::filesystem::path& p) {
        return p == "/slow/share" ? Verdict::Unknown : Verdict::Folder;
    };
    EXPECT_EQ(usable_folder("/slow/share", std::nullopt, unknown), std::nullopt);
    const auto ancestors_unknown = [](const std::filesystem::path& p) {
        if (p == "/a/b/c") return Verdict::NoFolder;
        if (p == "/home") return Verdict::Folder;
        return Verdict::Unknown;
    };
    EXPECT_EQ(usable_folder("/a/b/c", std::filesystem::path("/home"), ancestors_unknown), "/home");
}

}  // namespace
}  // namespace brisel_mux::serve::checkout
