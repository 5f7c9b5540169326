// The dispatcher on Linux: a pool of worker threads, one timer thread and a
// main-thread queue.
//
// Workers, one per core, are named "glint-pool-N"; the timer thread keeps a
// min-heap of deadlines and hands each due runnable to the pool, so delayed
// work runs on a pool thread. The main-thread queue is drained in whole
// batches by the thread that made the dispatcher (the main thread), from
// its run loop.
//
// Waking the main thread goes through a hook, called only when the wake
// flag flips from down to up (one atomic swap), so a burst of a thousand
// foreground dispatches costs one wake. The drain puts the flag down before
// it takes the batch: a runnable queued while the batch runs wakes again and
// runs in the next batch. A hook that fails puts the flag down again and the
// runnables stay queued for the next wake that gets through. Once the queue
// is closed (the platform went away) a foreground dispatch runs, drops and
// wakes nothing.
//
// Every operation may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "glint/callback.hpp"
#include "glint/platform_dispatcher.hpp"

namespace glint {

class PoolDispatcher final : public PlatformDispatcher {
public:
    // The calling thread becomes the main thread. `workers` of 0 means one
    // per core.
    explicit PoolDispatcher(size_t workers = 0);
    ~PoolDispatcher() override;
    PoolDispatcher(const PoolDispatcher&) = delete;
    PoolDispatcher& operator=(const PoolDispatcher&) = delete;

    bool is_main_thread() const override;
    void dispatch(Runnable runnable, std::optional<TaskLabel> label) override;
    void dispatch_on_main_thread(Runnable runnable) override;
    void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) override;
    base::MonoTime now() const override;

    // The run loop's wake: answers false when the wake could not be sent.
    void set_main_thread_waker(Callback<bool()> wake);
    // On the main thread: puts the wake flag down, takes every runnable
    // queued at that moment and runs them in queue order. Answers how many
    // ran.
    size_t drain_main_thread_queue();
    // The platform going away: queued runnables are dropped here (their
    // tasks cancelled); later ones are abandoned, neither run nor dropped.
    void close_main_thread_queue();

    size_t worker_count() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    const uint64_t main_thread_;

    std::atomic<bool> wake_pending_{false};
    std::mutex main_mu_;
    std::vector<Runnable> main_queue_;  // guarded by main_mu_
    bool main_closed_ = false;          // guarded by main_mu_
    std::mutex hook_mu_;
    Callback<bool()> wake_hook_;  // guarded by hook_mu_
};

}  // namespace glint
