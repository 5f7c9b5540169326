#include "brisel_mux/serve/heap.hpp"

#include <chrono>
#include <utility>

#include "os/threads.hpp"

namespace brisel_mux::serve::heap {

namespace {

// Whole milliseconds from `from` to `to`: 0 when `to` is earlier, the largest
// value when it does not fit.
uint64_t millis_between(base::MonoTime from, base::MonoTime to) {
    if (to <= from) return 0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<uint64_t>(ns) / 1'000'000;
}

}  // namespace

base::MonoTime Pacer::start() {
    std::call_once(start_once_, [this] { start_ = clock_.now(); });
    return start_;
}

bool Pacer::freed() {
    start();
    return pending_.exchange(true);
}

bool Pacer::due(base::MonoTime now) {
    if (!pending_.load()) return false;
    uint64_t t = millis_between(start(), now);
    if (t == 0) t = 1;  // 0 would read as "never trimmed"
    uint64_t last = last_.load();
    if (last != 0) {
        uint64_t since = t > last ? t - last : 0;
        if (since < PACE_MS) return false;
    }
    if (!pending_.exchange(false)) return false;  // another thread took this one
    last_.store(t);
    return true;
}

void Trimmer::freed() {
    pacer_.freed();
    std::lock_guard lock(bell_mu_);
    if (bell_) bell_();
}

void Trimmer::ring_on_free(std::function<void()> bell) {
    std::function<void()> previous;
    {
        std::lock_guard lock(bell_mu_);
        previous = std::exchange(bell_, std::move(bell));
    }
}

bool Trimmer::tick(base::MonoTime now) {
    if (!pacer_.due(now)) return false;
    calls_.fetch_add(1);
    if (give_back_) give_back_();
    return true;
}

Trimmer& process() {
    static Trimmer trimmer(base::SystemClock::instance(), [] { os::optimize_heaps(); });
    return trimmer;
}

}  // namespace brisel_mux::serve::heap
