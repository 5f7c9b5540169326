// The interface through which the executors hand runnables to threads.
//
// The executors own no threads, queues or timers: each task carries its
// route, one of the operations below, and is handed to it every time it
// must be polled. A platform makes one dispatcher and shares it with both
// executors (a counted, thread-safe handle); every operation may be called
// from any thread at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.hpp"
#include "glint/runnable.hpp"

namespace glint {

// A non-zero number unique in the process, drawn from one counter whose
// first value is 1. The dispatcher uses it only for a debug line.
struct TaskLabel {
    uint64_t value = 0;

    // The next label of the process.
    static TaskLabel next();
    // The same step on a counter of the caller's: for tests. A counter that
    // wrapped round to 0 stops the program.
    static TaskLabel next_from(std::atomic<uint64_t>& counter);

    friend bool operator==(TaskLabel, TaskLabel) = default;
};

class Parker;

class PlatformDispatcher {
public:
    virtual ~PlatformDispatcher() = default;

    // True on the thread that made the platform.
    virtual bool is_main_thread() const = 0;
    // Runs the runnable once on a pool thread.
    virtual void dispatch(Runnable runnable, std::optional<TaskLabel> label) = 0;
    // Runs the runnable on the main thread, in the order of the calls.
    virtual void dispatch_on_main_thread(Runnable runnable) = 0;
    // Runs the runnable once on a pool thread after `delay` has passed.
    virtual void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) = 0;
    // The current instant of the dispatcher's monotonic clock.
    virtual base::MonoTime now() const = 0;

    // Beside the five operations: how a blocking wait on this dispatcher's
    // clock parks its thread until `parker` is unparked or `deadline` (on
    // `now`) has passed. The default parks on the system's steady clock; a
    // test dispatcher runs its background work and moves its virtual clock.
    virtual void park(Parker& parker, std::optional<base::MonoTime> deadline);
};

}  // namespace glint
