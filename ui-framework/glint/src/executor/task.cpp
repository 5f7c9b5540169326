#include "glint/task.hpp"

#include <condition_variable>
#include <string>

#include "glint/parker.hpp"

namespace glint {

using namespace task_state;

namespace {

thread_local PollContext* t_poll_context = nullptr;
std::atomic<uint64_t> g_next_thread_id{1};
std::atomic<uint64_t> g_task_labels{1};

void notify_awaiter(TaskHeader* task) {
    Waker awaiter;
    {
        std::lock_guard<std::mutex> lock(task->awaiter_mu);
        awaiter = std::move(task->awaiter);
    }
    awaiter.wake();
}

void register_awaiter(TaskHeader* task, const Waker& waker) {
    std::lock_guard<std::mutex> lock(task->awaiter_mu);
    if (!task->awaiter.will_wake(waker)) task->awaiter = waker;
}

void drop_future(TaskHeader* task) {
    task_detail::check_local(task, true);
    task->vtable->drop_future(task);
}

void wake_by_ref(TaskHeader* task) {
    uint64_t s = task->state.load(std::memory_order_acquire);
    for (;;) {
        if (s & (kCompleted | kClosed)) return;
        if (s & kScheduled) {
            // Publish what the waker wrote before the pending run reads it.
            if (task->state.compare_exchange_weak(s, s, std::memory_order_acq_rel)) return;
        } else if (s & kRunning) {
            if (task->state.compare_exchange_weak(s, s | kScheduled, std::memory_order_acq_rel))
                return;
        } else if (task->state.compare_exchange_weak(s, (s | kScheduled) + kShare,
                                                     std::memory_order_acq_rel)) {
            task_detail::schedule(task);
            return;
        }
    }
}

const Waker::VTable kTaskWaker = {
    [](void* data) noexcept {
        static_cast<TaskHeader*>(data)->state.fetch_add(kShare, std::memory_order_relaxed);
    },
    [](void* data) noexcept { wake_by_ref(static_cast<TaskHeader*>(data)); },
    [](void* data) noexcept { task_detail::drop_share(static_cast<TaskHeader*>(data)); },
};

std::string location_text(const SourceLocation& at) {
    return std::string(at.file) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// Ends a run step of a closed task: its future goes, the awaiter learns.
void finish_closed(TaskHeader* task) {
    drop_future(task);
    task->state.fetch_and(~kScheduled, std::memory_order_acq_rel);
    notify_awaiter(task);
    task_detail::drop_share(task);
}

}  // namespace

uint64_t current_thread_id() noexcept {
    thread_local const uint64_t id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return id;
}

TaskLabel TaskLabel::next() {
    return next_from(g_task_labels);
}

TaskLabel TaskLabel::next_from(std::atomic<uint64_t>& counter) {
    uint64_t value = counter.fetch_add(1, std::memory_order_seq_cst);
    if (value == 0) fatal("the task label counter wrapped round to 0");
    return TaskLabel{value};
}

namespace detail {

PollContext& current_poll_context() {
    if (!t_poll_context) fatal("awaited outside a task or a blocking wait");
    return *t_poll_context;
}

PollContext* exchange_poll_context(PollContext* next) {
    return std::exchange(t_poll_context, next);
}

}  // namespace detail

bool PollContext::poll(std::coroutine_handle<> root, Suspension& at) {
    if (root.done()) fatal("`Future` polled after completion");
    std::coroutine_handle<> target = root;
    if (at) {
        if (!at.poll(at.awaitable, waker_)) return false;
        target = at.resume;
        at = Suspension{};
    }
    Suspension* outer_at = std::exchange(suspension_, &at);
    PollContext* outer = detail::exchange_poll_context(this);
    target.resume();
    detail::exchange_poll_context(outer);
    suspension_ = outer_at;
    return root.done();
}

namespace task_detail {

void schedule(TaskHeader* task) {
    Runnable runnable = Runnable::from_raw(task);
    PlatformDispatcher& dispatcher = *task->dispatcher;
    switch (task->route) {
        case Route::Background:
            dispatcher.dispatch(std::move(runnable), std::nullopt);
            break;
        case Route::MainThread:
            dispatcher.dispatch_on_main_thread(std::move(runnable));
            break;
        case Route::After:
            dispatcher.dispatch_after(task->delay, std::move(runnable));
            break;
    }
}

void check_local(TaskHeader* task, bool dropping) {
    if (!task->local || current_thread_id() == task->spawn_thread) return;
    fatal(std::string(dropping ? "local task dropped by a thread that didn't spawn it. "
                               : "local task polled by a thread that didn't spawn it. ") +
          "Task spawned at " + location_text(task->location));
}

void drop_share(TaskHeader* task) {
    uint64_t before = task->state.fetch_sub(kShare, std::memory_order_acq_rel);
    if (before / kShare == 1) task->vtable->destroy(task);
}

void drop_handle(TaskHeader* task) {
    uint64_t s = task->state.load(std::memory_order_acquire);
    for (;;) {
        if ((s & kCompleted) && !(s & kClosed)) {
            // Finished and never claimed: the output is the handle's to drop.
            if (task->state.compare_exchange_weak(s, s | kClosed, std::memory_order_acq_rel)) {
                task->vtable->drop_output(task);
                break;
            }
        } else if (!(s & (kCompleted | kClosed))) {
            uint64_t next = s | kClosed;
            bool reschedule = !(s & (kScheduled | kRunning));
            if (reschedule) next = (next | kScheduled) + kShare;
            if (task->state.compare_exchange_weak(s, next, std::memory_order_acq_rel)) {
                // One more run step on the task's own route drops the future
                // on its thread.
                if (reschedule) schedule(task);
                notify_awaiter(task);
                break;
            }
        } else {
            break;
        }
    }
    task->state.fetch_and(~kHandle, std::memory_order_acq_rel);
    drop_share(task);
}

void detach_handle(TaskHeader* task) {
    uint64_t s = task->state.load(std::memory_order_acquire);
    for (;;) {
        if ((s & kCompleted) && !(s & kClosed)) {
            if (task->state.compare_exchange_weak(s, (s | kClosed) & ~kHandle,
                                                  std::memory_order_acq_rel)) {
                task->vtable->drop_output(task);
                break;
            }
        } else if (task->state.compare_exchange_weak(s, s & ~kHandle, std::memory_order_acq_rel)) {
            break;
        }
    }
    drop_share(task);
}

bool poll_handle(TaskHeader* task, const Waker& waker) {
    uint64_t s = task->state.load(std::memory_order_acquire);
    for (;;) {
        if (s & kClosed) {
            if (!(s & (kScheduled | kRunning))) {
                // Cancelled, its runnable dropped unrun, or its output
                // already taken.
                fatal("`Task` polled after completion");
            }
            register_awaiter(task, waker);
            uint64_t again = task->state.load(std::memory_order_acquire);
            if ((again & kClosed) && (again & (kScheduled | kRunning))) return false;
            s = again;
            continue;
        }
        if (s & kCompleted) {
            if (task->state.compare_exchange_weak(s, s | kClosed, std::memory_order_acq_rel))
                return true;
            continue;
        }
        register_awaiter(task, waker);
        uint64_t again = task->state.load(std::memory_order_acquire);
        if (again & (kCompleted | kClosed)) {
            s = again;
            continue;
        }
        return false;
    }
}

}  // namespace task_detail

void Runnable::run() && {
    TaskHeader* task = std::exchange(task_, nullptr);
    if (!task) fatal("ran an empty runnable");
    uint64_t s = task->state.load(std::memory_order_acquire);
    for (;;) {
        if (s & kClosed) {
            finish_closed(task);
            return;
        }
        if (!(s & kScheduled)) fatal("a task was run twice by one runnable");
        if (task->state.compare_exchange_weak(s, (s & ~kScheduled) | kRunning,
                                              std::memory_order_acq_rel))
            break;
    }
    task_detail::check_local(task, false);
    bool done;
    {
        task->state.fetch_add(kShare, std::memory_order_relaxed);
        Waker waker(&kTaskWaker, task);
        PollContext cx(waker);
        done = task->vtable->poll(task, cx);
    }
    s = task->state.load(std::memory_order_acquire);
    if (done) {
        for (;;) {
            uint64_t next = (s & ~(kRunning | kScheduled)) | kCompleted;
            if (!(s & kHandle)) next |= kClosed;
            if (task->state.compare_exchange_weak(s, next, std::memory_order_acq_rel)) break;
        }
        if (!(s & kHandle) || (s & kClosed)) task->vtable->drop_output(task);
        notify_awaiter(task);
        task_detail::drop_share(task);
        return;
    }
    for (;;) {
        uint64_t next = (s & kClosed) ? s & ~(kRunning | kScheduled) : s & ~kRunning;
        if (task->state.compare_exchange_weak(s, next, std::memory_order_acq_rel)) break;
    }
    if (s & kClosed) {
        drop_future(task);
        notify_awaiter(task);
        task_detail::drop_share(task);
    } else if (s & kScheduled) {
        // Woken during its own poll: to the back of its route, with this
        // runnable's share.
        task_detail::schedule(task);
    } else {
        task_detail::drop_share(task);
    }
}

void Runnable::reset() noexcept {
    TaskHeader* task = std::exchange(task_, nullptr);
    if (!task) return;
    task->state.fetch_or(kClosed, std::memory_order_acq_rel);
    finish_closed(task);
}

// --- blocking waits ---------------------------------------------------------

struct Parker::Inner {
    std::atomic<uint32_t> shares{1};
    std::mutex mu;
    std::condition_variable cv;
    bool unparked = false;
};

namespace {
const Waker::VTable kParkerWaker = {
    [](void* data) noexcept {
        static_cast<Parker::Inner*>(data)->shares.fetch_add(1, std::memory_order_relaxed);
    },
    [](void* data) noexcept {
        auto* inner = static_cast<Parker::Inner*>(data);
        {
            std::lock_guard<std::mutex> lock(inner->mu);
            inner->unparked = true;
        }
        inner->cv.notify_all();
    },
    [](void* data) noexcept {
        auto* inner = static_cast<Parker::Inner*>(data);
        if (inner->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) delete inner;
    },
};
}  // namespace

Parker::Parker() : inner_(new Inner) {}
Parker::~Parker() {
    kParkerWaker.drop(inner_);
}

void Parker::wait() {
    std::unique_lock<std::mutex> lock(inner_->mu);
    inner_->cv.wait(lock, [&] { return inner_->unparked; });
}

void Parker::wait_until(base::MonoTime deadline) {
    std::unique_lock<std::mutex> lock(inner_->mu);
    inner_->cv.wait_until(lock, deadline, [&] { return inner_->unparked; });
}

bool Parker::is_unparked() const {
    std::lock_guard<std::mutex> lock(inner_->mu);
    return inner_->unparked;
}

bool Parker::take_unpark() {
    std::lock_guard<std::mutex> lock(inner_->mu);
    return std::exchange(inner_->unparked, false);
}

void Parker::unpark() {
    kParkerWaker.wake(inner_);
}

Waker Parker::waker() const {
    kParkerWaker.clone(inner_);
    return Waker(&kParkerWaker, inner_);
}

void PlatformDispatcher::park(Parker& parker, std::optional<base::MonoTime> deadline) {
    if (deadline) {
        parker.wait_until(*deadline);
    } else {
        parker.wait();
    }
}

}  // namespace glint
