// Clocks that tests can replace.
//
// Code that keeps time takes a `Clock&` rather than calling the system, so a
// test drives it with `ManualClock` and never sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace base {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual MonoTime now() const = 0;       // monotonic
    virtual WallTime wall_now() const = 0;  // the wall clock
    // Blocks the caller until `deadline` on this clock, or returns early when
    // the clock is a test clock that has been advanced past it.
    virtual void sleep_until(MonoTime deadline) = 0;
    void sleep_for(std::chrono::nanoseconds d) { sleep_until(now() + d); }
};

class SystemClock final : public Clock {
public:
    MonoTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void sleep_until(MonoTime deadline) override;
    // The process-wide instance.
    static SystemClock& instance();
};

// A clock that moves only when told. `sleep_until` blocks until another
// thread advances the clock to the deadline. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wall = WallTime{} + std::chrono::hours(24 * 365 * 50))
        : mono_(MonoTime{} + std::chrono::hours(1)), wall_(wall) {}
    MonoTime now() const override;
    WallTime wall_now() const override;
    void sleep_until(MonoTime deadline) override;
    void advance(std::chrono::nanoseconds d);
    void set_wall(WallTime wall);
    // Number of threads blocked in sleep_until right now; lets a test wait
    // until the code under test has reached its sleep before advancing.
    int sleepers() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    MonoTime mono_;
    WallTime wall_;
    int sleepers_ = 0;
};

// Milliseconds since the Unix epoch of a wall time.
int64_t unix_millis(WallTime t);

}  // namespace base
