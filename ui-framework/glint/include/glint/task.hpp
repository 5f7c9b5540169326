// Tasks: spawned futures and the handles that await or cancel them.
//
// One heap record per spawned future, shared by its runnable, its wakers and
// its handle, freed when the last of them lets go. Its state word holds the
// flags below and, above them, the share count; every change is a
// compare-and-swap on it, and only the holder of the one runnable polls.
//
// A task moves scheduled -> running -> completed (output stored) or idle
// (waiting for a wake) -> scheduled on a wake, and so on. Dropping the handle
// of an unfinished task closes it; a closed task's future is dropped by one
// more run step on its route, so a main-thread task's frame always dies on
// the main thread, whichever thread dropped the handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include "glint/source_location.hpp"

#include "glint/export.hpp"
#include "glint/fatal.hpp"
#include "glint/future.hpp"
#include "glint/platform_dispatcher.hpp"
#include "glint/runnable.hpp"
#include "glint/waker.hpp"

namespace glint {

// The runtime's number for the calling thread, unique in the process, read
// once per thread. Exported: main-thread tasks spawned by plug-ins compare
// against the same identity as the core's own.
GLINT_EXPORT uint64_t current_thread_id() noexcept;

namespace task_state {
inline constexpr uint64_t kScheduled = 1 << 0;
inline constexpr uint64_t kRunning = 1 << 1;
inline constexpr uint64_t kCompleted = 1 << 2;
inline constexpr uint64_t kClosed = 1 << 3;
inline constexpr uint64_t kHandle = 1 << 4;
inline constexpr uint64_t kShare = 1 << 5;  // one share of the record
}  // namespace task_state

// Which dispatcher operation carries the task to its thread.
enum class Route : uint8_t { Background, MainThread, After };

struct TaskHeader;

struct TaskVTable {
    // Polls the future once; when it finishes, stores its output in place
    // of the future. Answers whether it finished.
    bool (*poll)(TaskHeader* task, PollContext& cx);
    void (*drop_future)(TaskHeader* task);
    void (*drop_output)(TaskHeader* task);
    void (*destroy)(TaskHeader* task);
};

struct TaskHeader {
    std::atomic<uint64_t> state;
    const TaskVTable* vtable;
    std::shared_ptr<PlatformDispatcher> dispatcher;
    Route route;
    std::chrono::nanoseconds delay{0};  // the After route's, fixed at creation
    // Main-thread tasks: the spawning thread and call site.
    bool local = false;
    uint64_t spawn_thread = 0;
    SourceLocation location;
    std::mutex awaiter_mu;
    Waker awaiter;  // guarded by awaiter_mu

    TaskHeader(const TaskVTable* vt, std::shared_ptr<PlatformDispatcher> d, Route r)
        : state(task_state::kScheduled | task_state::kHandle | 2 * task_state::kShare),
          vtable(vt),
          dispatcher(std::move(d)),
          route(r) {}
};

namespace task_detail {

// The task machinery's steps, shared by every record type.
void schedule(TaskHeader* task);  // hands a runnable share to the route
void check_local(TaskHeader* task, bool dropping);
void drop_handle(TaskHeader* task);    // cancel, or drop the unclaimed output
void detach_handle(TaskHeader* task);  // let go; drop an output already made
// Answers true when the output may be taken (the task is then closed);
// false after registering `waker`. Stops the program when the task was
// closed without an output and nothing will run it again.
bool poll_handle(TaskHeader* task, const Waker& waker);
void drop_share(TaskHeader* task);

template <class T>
struct TaskRecord : TaskHeader {
    Future<T> future;
    std::optional<Output<T>> output;

    TaskRecord(Future<T> f, std::shared_ptr<PlatformDispatcher> d, Route r)
        : TaskHeader(&kVTable, std::move(d), r), future(std::move(f)) {}

    static TaskRecord* of(TaskHeader* task) { return static_cast<TaskRecord*>(task); }

    static constexpr TaskVTable kVTable = {
        [](TaskHeader* task, PollContext& cx) {
            TaskRecord* self = of(task);
            if (!self->future.poll(cx)) return false;
            self->output.emplace(self->future.take_output());
            self->future.reset();
            return true;
        },
        [](TaskHeader* task) { of(task)->future.reset(); },
        [](TaskHeader* task) { of(task)->output.reset(); },
        [](TaskHeader* task) { delete of(task); },
    };
};

}  // namespace task_detail

// The handle of a spawned task, or a value that is ready already. Awaiting
// it yields the result; dropping it cancels the task; `detach` lets the task
// finish unobserved.
template <class T>
class [[nodiscard]] Task {
public:
    Task() noexcept = default;
    static Task ready(Output<T> value) {
        Task task;
        task.ready_.emplace(std::move(value));
        return task;
    }
    static Task ready() requires std::is_void_v<T> { return ready(std::monostate{}); }
    // Adopts the handle share of a record made for `T`.
    static Task from_record(task_detail::TaskRecord<T>* record) {
        Task task;
        task.task_ = record;
        return task;
    }

    Task(Task&& other) noexcept
        : task_(std::exchange(other.task_, nullptr)), ready_(std::move(other.ready_)) {
        other.ready_.reset();
    }
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            task_ = std::exchange(other.task_, nullptr);
            ready_ = std::move(other.ready_);
            other.ready_.reset();
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    // Lets the task run to completion; its output is dropped when made.
    void detach() && {
        if (task_) task_detail::detach_handle(std::exchange(task_, nullptr));
    }

    bool is_ready_form() const { return task_ == nullptr; }

    // The leaf-awaitable interface.
    bool poll_ready(const Waker& waker) {
        if (!task_) {
            if (!ready_) fatal("`Task` polled after completion");
            return true;
        }
        return task_detail::poll_handle(task_, waker);
    }
    T take() {
        Output<T> out = take_output();
        if constexpr (!std::is_void_v<T>) return out;
    }
    auto operator co_await() & noexcept { return detail::LeafAwaiter<Task>{*this}; }
    auto operator co_await() && noexcept { return detail::LeafAwaiter<Task>{*this}; }

private:
    Output<T> take_output() {
        if (!task_) {
            Output<T> out = std::move(*ready_);
            ready_.reset();
            return out;
        }
        auto* record = task_detail::TaskRecord<T>::of(task_);
        Output<T> out = std::move(*record->output);
        record->output.reset();
        return out;
    }
    void reset() noexcept {
        ready_.reset();
        if (task_) task_detail::drop_handle(std::exchange(task_, nullptr));
    }

    TaskHeader* task_ = nullptr;
    std::optional<Output<T>> ready_;
};

namespace task_detail {

template <class T>
Task<T> spawn_on(Future<T> future, std::shared_ptr<PlatformDispatcher> dispatcher, Route route,
                 std::chrono::nanoseconds delay = {}, const SourceLocation* location = nullptr) {
    if (!future) fatal("spawned an empty future");
    auto* record = new TaskRecord<T>(std::move(future), std::move(dispatcher), route);
    record->delay = delay;
    if (location) {
        record->local = true;
        record->spawn_thread = current_thread_id();
        record->location = *location;
    }
    Task<T> task = Task<T>::from_record(record);
    schedule(record);
    return task;
}

}  // namespace task_detail
}  // namespace glint
