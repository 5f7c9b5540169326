// A logger for tests that keeps every line and lets a test wait for one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "test_support/eventually.hpp"

namespace test_support {

// Takes every level and target. Each line is kept as "TARGET MESSAGE".
// Thread-safe: the code under test writes from any thread.
class WaitableLogger final : public base::log::Logger {
public:
    bool enabled(base::log::Level, std::string_view) const override { return true; }
    void write(const base::log::Record& record) override;

    // Waits up to `limit` for a line holding `fragment`; true once one came.
    bool wait_for(std::string_view fragment, std::chrono::milliseconds limit = PATIENCE);
    // The lines so far that hold `fragment`.
    size_t count(std::string_view fragment) const;
    // Every line so far, one a line, for a failing test to show.
    std::string text() const;

private:
    size_t count_locked(std::string_view fragment) const;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

}  // namespace test_support
