#include "glint/pool_dispatcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "glint/executor.hpp"
#include "glint/task.hpp"
#include "thread_name.hpp"

namespace glint {

namespace {

// Runnables sent to a closed main-thread queue. They must be neither run
// nor dropped (dropping a main-thread task's future off its thread stops the
// program), so they are kept for the life of the process.
void abandon(Runnable runnable) {
    static std::mutex* mu = new std::mutex;
    static auto* abandoned = new std::vector<TaskHeader*>;
    std::lock_guard<std::mutex> lock(*mu);
    abandoned->push_back(std::move(runnable).into_raw());
}

struct TimerEntry {
    base::MonoTime due;
    uint64_t order;
    Runnable runnable;
};

// The earliest deadline on top; equal deadlines in the order they came.
bool later(const TimerEntry& a, const TimerEntry& b) {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}

}  // namespace

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// What the threads hold: it outlives the dispatcher when the last handle of
// it is dropped on a pool thread, which cannot join itself.
//
// Each worker has its own queue; dispatches go round the queues and a worker
// whose queue is empty takes from the others, so neither the senders nor the
// workers meet on one lock. `pending` counts what is queued anywhere: a
// sender raises it and then looks for sleepers, a worker going to sleep
// counts itself a sleeper and then looks at `pending` (both sequentially
// consistent), so one of the two always sees the other and no work sleeps.
struct PoolDispatcher::Shared {
    struct Queue {
        std::mutex mu;
        std::deque<Runnable> runnables;  // guarded by mu
        // runnables.size(), read off the lock so that empty queues are
        // passed over without touching their lock.
        std::atomic<size_t> size{0};
    };
    std::vector<std::unique_ptr<Queue>> queues;
    std::atomic<size_t> next_queue{0};
    std::atomic<size_t> pending{0};

    std::mutex sleep_mu;
    std::condition_variable wake_up;
    std::atomic<size_t> sleepers{0};  // written under sleep_mu
    std::atomic<size_t> spinning{0};  // workers looking for work
    size_t signalled = 0;             // sleepers signalled, not yet awake; guarded by sleep_mu
    std::atomic<bool> stop{false};

    std::mutex timer_mu;
    std::condition_variable timer_changed;
    std::vector<TimerEntry> timers;  // a heap by `later`, guarded by timer_mu
    uint64_t timer_order = 0;        // guarded by timer_mu
    bool timer_stop = false;         // guarded by timer_mu

    std::vector<std::thread> threads;

    void push_work(Runnable runnable) {
        Queue& queue = *queues[next_queue.fetch_add(1, std::memory_order_relaxed) % queues.size()];
        {
            std::lock_guard<std::mutex> lock(queue.mu);
            queue.runnables.push_back(std::move(runnable));
            queue.size.store(queue.runnables.size(), std::memory_order_relaxed);
        }
        pending.fetch_add(1, std::memory_order_seq_cst);
        wake_one();
    }

    // Wakes a sleeper unless a worker is already looking for work: that one
    // finds it, and a burst does not pay a system call per dispatch. A
    // worker that finds work with more queued behind it and nobody looking
    // wakes the next, so a burst still spreads over the pool.
    void wake_one() {
        if (spinning.load(std::memory_order_seq_cst) > 0) return;
        if (sleepers.load(std::memory_order_seq_cst) == 0) return;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(sleep_mu);
            // A sleeper already signalled is not signalled again: a burst
            // costs one signal per sleeper, not one per dispatch.
            if (sleepers.load(std::memory_order_relaxed) > signalled) {
                ++signalled;
                wake = true;
            }
        }
        // Outside the lock, so the sleeper does not wake into it. A counted
        // sleeper not waiting at this moment is awake and sees `pending`.
        if (wake) wake_up.notify_one();
    }

    std::optional<Runnable> take(size_t own) {
        for (size_t i = 0; i < queues.size(); ++i) {
            Queue& queue = *queues[(own + i) % queues.size()];
            if (queue.size.load(std::memory_order_relaxed) == 0) continue;
            std::unique_lock<std::mutex> lock(queue.mu, std::defer_lock);
            if (i == 0) {
                lock.lock();
            } else if (!lock.try_lock()) {
                continue;
            }
            if (queue.runnables.empty()) continue;
            Runnable runnable = std::move(queue.runnables.front());
            queue.runnables.pop_front();
            queue.size.store(queue.runnables.size(), std::memory_order_relaxed);
            pending.fetch_sub(1, std::memory_order_relaxed);
            return runnable;
        }
        return std::nullopt;
    }

    void worker(size_t own) {
        for (;;) {
            if (std::optional<Runnable> runnable = take(own)) {
                if (pending.load(std::memory_order_seq_cst) > 0) wake_one();
                std::move(*runnable).run();
                continue;
            }
            // Spin a little before sleeping: work usually comes in bursts.
            // A spinner counts as looking for work, so a dispatch made
            // meanwhile wakes nobody; it stops counting before it counts as
            // a sleeper, and both are sequentially consistent with the
            // dispatch's `pending`.
            spinning.fetch_add(1, std::memory_order_seq_cst);
            bool found = false;
            for (int spin = 0; spin < 1024 && !found; ++spin) {
                // Now and then give the core away: on a busy machine the
                // thread that would send the work may be waiting for it.
                if (spin % 64 == 63) {
                    std::this_thread::yield();
                } else {
                    cpu_relax();
                }
                found = pending.load(std::memory_order_relaxed) > 0;
            }
            spinning.fetch_sub(1, std::memory_order_seq_cst);
            if (found) continue;
            std::unique_lock<std::mutex> lock(sleep_mu);
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            while (pending.load(std::memory_order_seq_cst) == 0 && !stop.load()) {
                wake_up.wait(lock);
                // Every wake spends a signal, even one that finds the work
                // gone and sleeps again; a wake by itself may spend one
                // meant for another sleeper, which only makes a later
                // dispatch signal once more than needed.
                if (signalled > 0) --signalled;
            }
            sleepers.fetch_sub(1, std::memory_order_seq_cst);
            if (stop.load() && pending.load() == 0) return;
        }
    }

    void timer_loop() {
        std::unique_lock<std::mutex> lock(timer_mu);
        for (;;) {
            if (timer_stop) return;
            if (timers.empty()) {
                timer_changed.wait(lock);
                continue;
            }
            base::MonoTime due = timers.front().due;
            if (std::chrono::steady_clock::now() < due) {
                timer_changed.wait_until(lock, due);
                continue;
            }
            std::pop_heap(timers.begin(), timers.end(), later);
            Runnable runnable = std::move(timers.back().runnable);
            timers.pop_back();
            lock.unlock();
            push_work(std::move(runnable));
            lock.lock();
        }
    }
};

PoolDispatcher::PoolDispatcher(size_t workers)
    : shared_(std::make_shared<Shared>()), main_thread_(current_thread_id()) {
    if (workers == 0) workers = BackgroundExecutor::num_cpus();
    for (size_t i = 0; i < workers; ++i)
        shared_->queues.push_back(std::make_unique<Shared::Queue>());
    shared_->threads.reserve(workers + 1);
    for (size_t i = 0; i < workers; ++i) {
        shared_->threads.emplace_back([shared = shared_, i] {
            executor_os::name_this_thread("glint-pool-" + std::to_string(i));
            shared->worker(i);
        });
    }
    shared_->threads.emplace_back([shared = shared_] {
        executor_os::name_this_thread("glint-timer");
        shared->timer_loop();
    });
}

PoolDispatcher::~PoolDispatcher() {
    close_main_thread_queue();
    {
        std::lock_guard<std::mutex> lock(shared_->sleep_mu);
        shared_->stop.store(true);
    }
    {
        std::lock_guard<std::mutex> lock(shared_->timer_mu);
        shared_->timer_stop = true;
    }
    shared_->wake_up.notify_all();
    shared_->timer_changed.notify_all();
    for (std::thread& thread : shared_->threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

bool PoolDispatcher::is_main_thread() const {
    return current_thread_id() == main_thread_;
}

void PoolDispatcher::dispatch(Runnable runnable, std::optional<TaskLabel> label) {
    shared_->push_work(std::move(runnable));
    if (label)
        BRISEL_LOG(base::log::Level::Debug, "glint::platform", "TaskLabel: TaskLabel({})",
                   label->value);
}

void PoolDispatcher::dispatch_on_main_thread(Runnable runnable) {
    {
        std::lock_guard<std::mutex> lock(main_mu_);
        if (main_closed_) {
            abandon(std::move(runnable));
            return;
        }
        main_queue_.push_back(std::move(runnable));
    }
    if (wake_pending_.exchange(true, std::memory_order_seq_cst)) return;
    bool woke;
    {
        std::lock_guard<std::mutex> lock(hook_mu_);
        woke = wake_hook_ && wake_hook_();
    }
    if (!woke) {
        BRISEL_LOG(base::log::Level::Error, "glint::platform", "failed to wake the main thread: {}",
                   "the run loop's wake was not sent");
        wake_pending_.store(false, std::memory_order_seq_cst);
    }
}

void PoolDispatcher::dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) {
    base::MonoTime due = std::chrono::steady_clock::now() + delay;
    {
        std::lock_guard<std::mutex> lock(shared_->timer_mu);
        shared_->timers.push_back(TimerEntry{due, shared_->timer_order++, std::move(runnable)});
        std::push_heap(shared_->timers.begin(), shared_->timers.end(), later);
    }
    shared_->timer_changed.notify_one();
}

base::MonoTime PoolDispatcher::now() const {
    return std::chrono::steady_clock::now();
}

void PoolDispatcher::set_main_thread_waker(Callback<bool()> wake) {
    std::lock_guard<std::mutex> lock(hook_mu_);
    wake_hook_ = std::move(wake);
}

size_t PoolDispatcher::drain_main_thread_queue() {
    if (!is_main_thread()) fatal("the main-thread queue was drained off the main thread");
    wake_pending_.store(false, std::memory_order_seq_cst);
    std::vector<Runnable> batch;
    {
        std::lock_guard<std::mutex> lock(main_mu_);
        batch.swap(main_queue_);
    }
    for (Runnable& runnable : batch) std::move(runnable).run();
    return batch.size();
}

void PoolDispatcher::close_main_thread_queue() {
    std::vector<Runnable> dropped;
    {
        std::lock_guard<std::mutex> lock(main_mu_);
        main_closed_ = true;
        dropped.swap(main_queue_);
    }
    // Dropped outside the lock: a cancelled task may dispatch again.
}

size_t PoolDispatcher::worker_count() const {
    return shared_->threads.size() - 1;
}

}  // namespace glint
