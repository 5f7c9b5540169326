// A dispatcher for tests: everything runs on the test's thread.
//
// The main-thread queue and the background queue are both run by
// `run_until_parked`, which takes runnables from the two in an order drawn
// from a seeded generator: every interleaving a test meets replays from its
// seed. While a background runnable runs, `is_main_thread` answers false.
// Delayed runnables wait on a virtual clock that only `advance_clock` moves;
// a blocking wait on this dispatcher runs background work and moves the
// clock to its deadline, so timing rules are tested without sleeping.
//
// Single-threaded: only the thread that made it may use it (a dispatch from
// another thread is queued under the lock and runs at the next step).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "glint/platform_dispatcher.hpp"

namespace glint {

class TestDispatcher final : public PlatformDispatcher {
public:
    // `seed` picks the interleaving; the same seed gives the same order.
    explicit TestDispatcher(uint64_t seed = 0);
    ~TestDispatcher() override;

    bool is_main_thread() const override;
    void dispatch(Runnable runnable, std::optional<TaskLabel> label) override;
    void dispatch_on_main_thread(Runnable runnable) override;
    void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) override;
    base::MonoTime now() const override;
    void park(Parker& parker, std::optional<base::MonoTime> deadline) override;

    // Runs one runnable, main-thread or background as the generator picks;
    // answers false when both queues are empty.
    bool tick();
    // Runs until both queues are empty (timers not yet due stay).
    void run_until_parked();
    // Moves the virtual clock and queues the timers now due, in deadline
    // order, then runs until parked.
    void advance_clock(std::chrono::nanoseconds by);
    // Drops every queued runnable unrun, as a platform going away would.
    // Queued runnables keep their tasks, and so this dispatcher, alive: a
    // test that leaves work queued or timers pending ends with this call.
    void drop_queued();

    uint64_t seed() const { return seed_; }
    size_t main_queue_len() const;
    size_t background_queue_len() const;
    size_t pending_timer_count() const;
    // The labels `dispatch` was given, in order.
    std::vector<TaskLabel> labels() const;

private:
    struct Timer {
        base::MonoTime due;
        uint64_t order;
        Runnable runnable;
    };
    std::optional<Runnable> take_next();
    void queue_due_timers();

    const uint64_t seed_;
    mutable std::mutex mu_;
    std::mt19937_64 rng_;
    std::deque<Runnable> main_;
    std::deque<Runnable> background_;
    std::vector<Timer> timers_;
    uint64_t timer_order_ = 0;
    std::vector<TaskLabel> labels_;
    base::MonoTime now_;
    bool running_background_ = false;
};

}  // namespace glint
