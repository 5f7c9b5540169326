// The logging facade: levels and targets, one process-wide logger.
//
// A line is formatted only when the installed logger takes its level and
// target, so trace lines in hot paths cost one check when nobody listens.
// With no logger installed nothing is formatted or written.
//
//   BRISEL_LOG(base::log::Level::Debug, "vetch::ansi", "[unhandled csi] {}", x);
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace base::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    // The most detailed level this logger may take for any target. Read once
    // at install, so lines above it are turned away without a lock.
    virtual Level max_level() const { return Level::Trace; }
    // May be called from any thread.
    virtual void write(const Record& record) = 0;
};

// Installs `logger` for the whole process (nullptr removes it) and gives back
// the one it replaces. Loggers must outlive any thread still logging through
// them; install once at start-up, or in tests through `ScopedLogger`.
std::shared_ptr<Logger> set_logger(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> current();

namespace detail {
// The installed logger's most detailed level (0 when none is installed):
// spares the lock and the shared_ptr copy for every line nobody takes.
extern std::atomic<int> max_level;
bool enabled_by_logger(Level level, std::string_view target);
}  // namespace detail

// Cheap test used by the macro before anything is formatted: inline, so a
// line above the installed level costs one load where it is written.
inline bool enabled(Level level, std::string_view target) {
    if (static_cast<int>(level) > detail::max_level.load(std::memory_order_acquire)) return false;
    return detail::enabled_by_logger(level, target);
}
void write(Level level, std::string_view target, std::string_view message);

// Keeps every record in memory; for tests.
class CaptureLogger final : public Logger {
public:
    explicit CaptureLogger(Level max = Level::Trace) : max_(max) {}
    bool enabled(Level level, std::string_view) const override { return level <= max_; }
    Level max_level() const override { return max_; }
    void write(const Record& record) override;

    struct Line {
        Level level;
        std::string target;
        std::string message;
    };
    std::vector<Line> lines() const;
    bool contains(std::string_view fragment) const;

private:
    Level max_;
    mutable std::mutex mu_;
    std::vector<Line> lines_;
};

// Installs a logger for a scope and puts the previous one back.
class ScopedLogger {
public:
    explicit ScopedLogger(std::shared_ptr<Logger> logger) : prev_(set_logger(std::move(logger))) {}
    ~ScopedLogger() { set_logger(std::move(prev_)); }
    ScopedLogger(const ScopedLogger&) = delete;
    ScopedLogger& operator=(const ScopedLogger&) = delete;

private:
    std::shared_ptr<Logger> prev_;
};

}  // namespace base::log

#define BRISEL_LOG(level, target, ...)                                         \
    do {                                                                       \
        if (::base::log::enabled((level), (target))) {                         \
            ::base::log::write((level), (target), ::fmt::format(__VA_ARGS__)); \
        }                                                                      \
    } while (0)
