// The two executors: thin facades over the platform's dispatcher.
//
// `BackgroundExecutor` runs tasks on the pool and may be copied to and used
// on any thread. `ForegroundExecutor` runs tasks on the main thread and stays
// there; its tasks may hold what must never leave that thread, and they are
// checked on every poll and drop. Neither owns threads, queues or timers:
// each task carries its route to the dispatcher.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>
#include "glint/source_location.hpp"

#include "glint/future.hpp"
#include "glint/parker.hpp"
#include "glint/platform_dispatcher.hpp"
#include "glint/task.hpp"

namespace glint {

// What `block_on_until` answers when the deadline passed first: the
// unfinished future, handed back.
template <class T>
struct TimedOut {
    Future<T> future;
    static constexpr std::string_view message() { return "Timed out before future resolved"; }
};

template <class T>
using BlockUntil = std::variant<Output<T>, TimedOut<T>>;

class BackgroundExecutor {
public:
    explicit BackgroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}

    // Runs `future` on the pool; its first poll happens when the pool runs
    // the runnable, never inside this call.
    template <class T>
    Task<T> spawn(Future<T> future) const {
        return task_detail::spawn_on(std::move(future), dispatcher_, Route::Background);
    }

    // A task that completes once `delay` has passed, counted from this call.
    // A zero delay is ready at once and involves no platform timer.
    Task<void> timer(std::chrono::nanoseconds delay) const;

    base::MonoTime now() const { return dispatcher_->now(); }
    bool is_main_thread() const { return dispatcher_->is_main_thread(); }
    static size_t num_cpus();

    // Polls `future` on the calling thread until it completes. Runs nothing
    // from the main-thread queue: a future that needs a main-thread task to
    // progress cannot finish while the main thread blocks on it.
    template <class T>
    Output<T> block_on(Future<T> future) const;

    // The same, giving up once `deadline` (on `now`) has passed. A deadline
    // already passed polls once.
    template <class T>
    BlockUntil<T> block_on_until(Future<T> future, base::MonoTime deadline) const;

    const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return dispatcher_; }

private:
    std::shared_ptr<PlatformDispatcher> dispatcher_;
};

class ForegroundExecutor {
public:
    explicit ForegroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}

    // Runs `future` on the main thread. It is bound to the calling thread:
    // polling or dropping it on another stops the program, naming `location`.
    template <class T>
    Task<T> spawn(Future<T> future, SourceLocation location = SourceLocation::current()) const {
        return spawn_local_with_source_location(std::move(future), location);
    }
    template <class T>
    Task<T> spawn_local_with_source_location(Future<T> future,
                                             const SourceLocation& location) const {
        return task_detail::spawn_on(std::move(future), dispatcher_, Route::MainThread, {},
                                     &location);
    }

    const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return dispatcher_; }

private:
    std::shared_ptr<PlatformDispatcher> dispatcher_;
};

// A group of futures on a background executor, awaited together. The
// system makes none and offers no way to fill one; dropping it waits until
// its channel has no sender left.
class Scope {
public:
    explicit Scope(BackgroundExecutor executor);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

    static size_t num_cpus() { return BackgroundExecutor::num_cpus(); }
    size_t future_count() const { return futures_.size(); }

private:
    BackgroundExecutor executor_;
    std::vector<Future<void>> futures_;
    std::shared_ptr<int> sender_;  // the channel: senders are its owners
    std::weak_ptr<int> receiver_;
};

template <class T>
Output<T> BackgroundExecutor::block_on(Future<T> future) const {
    Parker parker;
    Waker waker = parker.waker();
    PollContext cx(waker);
    for (;;) {
        if (future.poll(cx)) return future.take_output();
        dispatcher_->park(parker, std::nullopt);
        parker.take_unpark();
    }
}

template <class T>
BlockUntil<T> BackgroundExecutor::block_on_until(Future<T> future, base::MonoTime deadline) const {
    Parker parker;
    Waker waker = parker.waker();
    PollContext cx(waker);
    for (;;) {
        if (future.poll(cx)) return BlockUntil<T>(std::in_place_index<0>, future.take_output());
        dispatcher_->park(parker, deadline);
        if (parker.take_unpark()) continue;
        // The test clock lands exactly on the deadline; the system's passes it.
        if (dispatcher_->now() >= deadline) {
            return BlockUntil<T>(std::in_place_index<1>, TimedOut<T>{std::move(future)});
        }
    }
}

}  // namespace glint
