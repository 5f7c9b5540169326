// The right to poll a task once, as handed to the dispatcher.
//
// A task has at most one runnable at a time. Whoever receives one must either
// run it once on the thread its route names or drop it; dropping it unrun
// cancels the task (its future is dropped and its awaiter woken).
#pragma once

#include <utility>

namespace glint {

struct TaskHeader;  // the task record, see task.hpp

class Runnable {
public:
    Runnable() noexcept = default;
    // Adopts the runnable share of `task`.
    static Runnable from_raw(TaskHeader* task) noexcept { return Runnable(task); }
    Runnable(Runnable&& other) noexcept : task_(std::exchange(other.task_, nullptr)) {}
    Runnable& operator=(Runnable&& other) noexcept {
        if (this != &other) {
            reset();
            task_ = std::exchange(other.task_, nullptr);
        }
        return *this;
    }
    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;
    ~Runnable() { reset(); }

    // Polls the task once on the calling thread and spends the runnable.
    void run() &&;
    // Gives the runnable up without running or cancelling it: the task
    // stays scheduled forever. For a queue whose consumer is gone.
    TaskHeader* into_raw() && noexcept { return std::exchange(task_, nullptr); }

    explicit operator bool() const noexcept { return task_ != nullptr; }
    const TaskHeader* task() const noexcept { return task_; }

private:
    explicit Runnable(TaskHeader* task) noexcept : task_(task) {}
    void reset() noexcept;

    TaskHeader* task_ = nullptr;
};

}  // namespace glint
