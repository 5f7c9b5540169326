// Wakers and the per-thread poll context of framework futures.
//
// A future is polled by whoever holds the right to poll it: a task's
// runnable on its route's thread, or a blocking wait on its own thread.
// While it polls, the poller puts a `PollContext` in a per-thread cell; an
// awaitable that cannot complete yet registers the context's waker with
// whatever will complete it and records in the context how to check it
// again. The coroutine is resumed only once that check answers ready, so a
// spurious wake costs one check and never resumes a frame early.
//
// The cell is reached only through functions that are not inlined: clang can
// keep a thread-local's address across a suspension, which is wrong once a
// background task resumes on another pool thread.
#pragma once

#include <coroutine>
#include <utility>

#include "glint/fatal.hpp"

namespace glint {

// A type-erased, counted handle that makes something poll again. Copies
// and drops may happen on any thread.
class Waker {
public:
    struct VTable {
        void (*clone)(void* data) noexcept;  // take one more share
        void (*wake)(void* data) noexcept;   // wake, keeping the share
        void (*drop)(void* data) noexcept;   // give the share up
    };

    Waker() noexcept = default;
    // Adopts one share of `data`.
    Waker(const VTable* vtable, void* data) noexcept : vtable_(vtable), data_(data) {}
    Waker(const Waker& other) noexcept : vtable_(other.vtable_), data_(other.data_) {
        if (vtable_) vtable_->clone(data_);
    }
    Waker(Waker&& other) noexcept
        : vtable_(std::exchange(other.vtable_, nullptr)),
          data_(std::exchange(other.data_, nullptr)) {}
    Waker& operator=(Waker other) noexcept {
        std::swap(vtable_, other.vtable_);
        std::swap(data_, other.data_);
        return *this;
    }
    ~Waker() {
        if (vtable_) vtable_->drop(data_);
    }

    void wake() const noexcept {
        if (vtable_) vtable_->wake(data_);
    }
    explicit operator bool() const noexcept { return vtable_ != nullptr; }
    bool will_wake(const Waker& other) const noexcept {
        return vtable_ == other.vtable_ && data_ == other.data_;
    }

private:
    const VTable* vtable_ = nullptr;
    void* data_ = nullptr;
};

// Where a pending future stopped: the check that tells whether it may go on
// (it registers the waker again when it answers not yet) and the frame to
// resume once it may.
struct Suspension {
    bool (*poll)(void* awaitable, const Waker& waker) = nullptr;
    void* awaitable = nullptr;
    std::coroutine_handle<> resume;
    explicit operator bool() const { return poll != nullptr; }
};

class PollContext {
public:
    explicit PollContext(const Waker& waker) : waker_(waker) {}
    const Waker& waker() const { return waker_; }
    Suspension& suspension() { return *suspension_; }

    // Polls the coroutine rooted at `root` once on this thread. `at` is the
    // root's record of where it stopped (kept in its frame, so a future
    // handed on to another poller resumes where it was): empty on the first
    // poll, which starts the root; later the recorded check runs and the
    // recorded frame is resumed only when it answers ready. Answers whether
    // the root has finished.
    bool poll(std::coroutine_handle<> root, Suspension& at);

private:
    const Waker& waker_;
    Suspension* suspension_ = nullptr;
};

namespace detail {

// The context of the poll running on this thread; stops the program when
// none is (an await outside a task or a blocking wait).
[[gnu::noinline]] PollContext& current_poll_context();
[[gnu::noinline]] PollContext* exchange_poll_context(PollContext* next);

// Awaits a leaf awaitable `A`, which offers `bool poll_ready(const Waker&)`
// (registering the waker when it answers false) and `take()`.
template <class A>
struct LeafAwaiter {
    A& awaitable;

    bool await_ready() { return awaitable.poll_ready(current_poll_context().waker()); }
    void await_suspend(std::coroutine_handle<> frame) {
        current_poll_context().suspension() = Suspension{
            [](void* a, const Waker& waker) { return static_cast<A*>(a)->poll_ready(waker); },
            &awaitable, frame};
    }
    decltype(auto) await_resume() { return awaitable.take(); }
};

}  // namespace detail
}  // namespace glint
