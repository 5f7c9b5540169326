#include "glint/test_dispatcher.hpp"

#include <algorithm>

#include "glint/fatal.hpp"
#include "glint/parker.hpp"

namespace glint {

TestDispatcher::TestDispatcher(uint64_t seed)
    : seed_(seed), rng_(seed), now_(base::MonoTime{} + std::chrono::hours(1)) {}

TestDispatcher::~TestDispatcher() {
    drop_queued();
}

bool TestDispatcher::is_main_thread() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !running_background_;
}

void TestDispatcher::dispatch(Runnable runnable, std::optional<TaskLabel> label) {
    std::lock_guard<std::mutex> lock(mu_);
    if (label) labels_.push_back(*label);
    background_.push_back(std::move(runnable));
}

void TestDispatcher::dispatch_on_main_thread(Runnable runnable) {
    std::lock_guard<std::mutex> lock(mu_);
    main_.push_back(std::move(runnable));
}

void TestDispatcher::dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) {
    std::lock_guard<std::mutex> lock(mu_);
    timers_.push_back(Timer{now_ + delay, timer_order_++, std::move(runnable)});
}

base::MonoTime TestDispatcher::now() const {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
}

std::optional<Runnable> TestDispatcher::take_next() {
    std::lock_guard<std::mutex> lock(mu_);
    if (main_.empty() && background_.empty()) return std::nullopt;
    bool from_main = background_.empty() || (!main_.empty() && (rng_() & 1) == 0);
    std::deque<Runnable>& queue = from_main ? main_ : background_;
    Runnable runnable = std::move(queue.front());
    queue.pop_front();
    running_background_ = !from_main;
    return runnable;
}

bool TestDispatcher::tick() {
    std::optional<Runnable> next = take_next();
    if (!next) return false;
    std::move(*next).run();
    std::lock_guard<std::mutex> lock(mu_);
    running_background_ = false;
    return true;
}

void TestDispatcher::run_until_parked() {
    while (tick()) {
    }
}

void TestDispatcher::queue_due_timers() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Timer> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->due <= now_) {
            due.push_back(std::move(*it));
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // Delayed runnables run on pool threads.
    for (Timer& timer : due) background_.push_back(std::move(timer.runnable));
}

void TestDispatcher::advance_clock(std::chrono::nanoseconds by) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        now_ += by;
    }
    queue_due_timers();
    run_until_parked();
}

void TestDispatcher::park(Parker& parker, std::optional<base::MonoTime> deadline) {
    // The blocked thread is the main thread: the pool and the timers go on,
    // the main-thread queue waits.
    for (;;) {
        if (parker.is_unparked()) return;
        std::optional<Runnable> next;
        std::optional<base::MonoTime> next_due;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!background_.empty()) {
                next = std::move(background_.front());
                background_.pop_front();
                running_background_ = true;
            } else {
                for (const Timer& timer : timers_) {
                    if (!next_due || timer.due < *next_due) next_due = timer.due;
                }
            }
        }
        if (next) {
            std::move(*next).run();
            std::lock_guard<std::mutex> lock(mu_);
            running_background_ = false;
            continue;
        }
        if (next_due && (!deadline || *next_due <= *deadline)) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                now_ = std::max(now_, *next_due);
            }
            queue_due_timers();
            continue;
        }
        if (!deadline) fatal("blocked on a future that nothing can wake (TestDispatcher)");
        std::lock_guard<std::mutex> lock(mu_);
        now_ = std::max(now_, *deadline);
        return;
    }
}

void TestDispatcher::drop_queued() {
    std::deque<Runnable> main;
    std::deque<Runnable> background;
    std::vector<Timer> timers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        main.swap(main_);
        background.swap(background_);
        timers.swap(timers_);
    }
    // Dropped outside the lock: a cancelled task may dispatch again.
}

size_t TestDispatcher::main_queue_len() const {
    std::lock_guard<std::mutex> lock(mu_);
    return main_.size();
}

size_t TestDispatcher::background_queue_len() const {
    std::lock_guard<std::mutex> lock(mu_);
    return background_.size();
}

size_t TestDispatcher::pending_timer_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return timers_.size();
}

std::vector<TaskLabel> TestDispatcher::labels() const {
    std::lock_guard<std::mutex> lock(mu_);
    return labels_;
}

}  // namespace glint
