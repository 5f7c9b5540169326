#include "base/clock.hpp"

#include <thread>

namespace base {

void SystemClock::sleep_until(MonoTime deadline) {
    std::this_thread::sleep_until(deadline);
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

MonoTime ManualClock::now() const {
    std::lock_guard lock(mu_);
    return mono_;
}

WallTime ManualClock::wall_now() const {
    std::lock_guard lock(mu_);
    return wall_;
}

void ManualClock::sleep_until(MonoTime deadline) {
    std::unique_lock lock(mu_);
    ++sleepers_;
    cv_.wait(lock, [&] { return mono_ >= deadline; });
    --sleepers_;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    {
        std::lock_guard lock(mu_);
        mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
        wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    }
    cv_.notify_all();
}

void ManualClock::set_wall(WallTime wall) {
    std::lock_guard lock(mu_);
    wall_ = wall;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_;
}

int64_t unix_millis(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace base
