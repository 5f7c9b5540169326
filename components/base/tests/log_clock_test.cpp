#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"

namespace {

using base::log::Level;

struct Counting {
    int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Counting> : fmt::formatter<int> {
    auto format(const Counting& c, fmt::format_context& ctx) const {
        ++*c.formatted;
        return fmt::formatter<int>::format(*c.formatted, ctx);
    }
};

namespace {

TEST(Log, FormatsOnlyWhenALoggerTakesTheLevel) {
    int formatted = 0;
    BRISEL_LOG(Level::Trace, "t", "{}", Counting{&formatted});  // no logger installed
    EXPECT_EQ(formatted, 0);

    auto capture = std::make_shared<base::log::CaptureLogger>(Level::Debug);
    base::log::ScopedLogger scope(capture);
    BRISEL_LOG(Level::Trace, "t", "{}", Counting{&formatted});
    EXPECT_EQ(formatted, 0);
    BRISEL_LOG(Level::Debug, "vetch::ansi", "seen {}", Counting{&formatted});
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(capture->lines().size(), 1u);
    EXPECT_EQ(capture->lines()[0].target, "vetch::ansi");
    EXPECT_EQ(capture->lines()[0].message, "seen 1");
}

// A logger that would take anything but says it keeps only warnings: lines
// past its stated level never reach it.
class WarnOnly final : public base::log::Logger {
public:
    bool enabled(Level, std::string_view) const override {
        ++asked;
        return true;
    }
    Level max_level() const override { return Level::Warn; }
    void write(const base::log::Record&) override {}
    mutable int asked = 0;
};

TEST(Log, LinesPastTheLoggersLevelAreTurnedAwayUnasked) {
    auto logger = std::make_shared<WarnOnly>();
    base::log::ScopedLogger scope(logger);
    BRISEL_LOG(Level::Trace, "t", "x");
    BRISEL_LOG(Level::Debug, "t", "x");
    EXPECT_EQ(logger->asked, 0);
    BRISEL_LOG(Level::Error, "t", "x");
    EXPECT_EQ(logger->asked, 1);
}

TEST(ManualClock, SleepersWakeWhenAdvanced) {
    base::ManualClock clock;
    const auto start = clock.now();
    std::thread sleeper([&] { clock.sleep_for(std::chrono::seconds(5)); });
    while (clock.sleepers() == 0) std::this_thread::yield();
    clock.advance(std::chrono::seconds(4));
    EXPECT_EQ(clock.sleepers(), 1);
    clock.advance(std::chrono::seconds(1));
    sleeper.join();
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(5));
}

}  // namespace
