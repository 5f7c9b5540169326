// Framework futures: lazy C++20 coroutines polled by a task or a blocking
// wait.
//
//   glint::Future<int> answer(glint::BackgroundExecutor ex) {
//       co_await ex.timer(std::chrono::milliseconds(5));
//       co_return 42;
//   }
//
// A `Future` owns its frame; the frame does not start until it is first
// polled. Inside one, `co_await` takes framework awaitables (task handles,
// timers, channels) and other `Future`s, which run inline as part of the
// same task. An exception escaping a future stops the program: a broken
// task must not unwind through the executor. Coroutine lambdas must not
// capture: their captures die with the lambda object, not with the frame;
// take what the body needs as parameters.
#pragma once

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "glint/fatal.hpp"
#include "glint/waker.hpp"

namespace glint {

// The value a future of `T` stores: `std::monostate` stands for void.
template <class T>
using Output = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
class Future;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> parent;  // the frame awaiting this one, if any
    bool polled_by_parent = false;   // inside the parent's inline first run
    Suspension suspension;           // where a root frame's task stopped

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { fatal("an exception escaped a task's future"); }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> frame) noexcept {
            PromiseBase& promise = frame.promise();
            // Finished while resumed by its task rather than inline by the
            // parent: go on with the parent. The parent may destroy this
            // frame; nothing here touches it afterwards.
            if (promise.parent && !promise.polled_by_parent) promise.parent.resume();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> output;
    Future<T> get_return_object();
    template <class U>
    void return_value(U&& value) {
        output.emplace(std::forward<U>(value));
    }
};

template <>
struct Promise<void> : PromiseBase {
    std::optional<std::monostate> output;
    Future<void> get_return_object();
    void return_void() { output.emplace(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Future {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Future() noexcept = default;
    explicit Future(Handle frame) noexcept : frame_(frame) {}
    Future(Future&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
    Future& operator=(Future&& other) noexcept {
        if (this != &other) {
            reset();
            frame_ = std::exchange(other.frame_, nullptr);
        }
        return *this;
    }
    ~Future() { reset(); }

    explicit operator bool() const { return static_cast<bool>(frame_); }
    bool done() const { return frame_ && frame_.done(); }
    std::coroutine_handle<> handle() const { return frame_; }
    // Polls the future once with `cx`'s waker; answers whether it finished.
    bool poll(PollContext& cx) { return cx.poll(frame_, frame_.promise().suspension); }

    // The finished future's output, moved out.
    Output<T> take_output() {
        if (!done() || !frame_.promise().output) fatal("`Future` polled after completion");
        Output<T> out = std::move(*frame_.promise().output);
        frame_.promise().output.reset();
        return out;
    }

    void reset() noexcept {
        if (frame_) std::exchange(frame_, nullptr).destroy();
    }

    // Awaiting a future runs it as part of the awaiting task: its first run
    // happens inline, later ones when its own suspension is ready, and its
    // end resumes the awaiting frame.
    auto operator co_await() && noexcept {
        struct Awaiter {
            Future& child;
            bool await_ready() { return false; }
            bool await_suspend(std::coroutine_handle<> parent) {
                auto& promise = child.frame_.promise();
                promise.parent = parent;
                promise.polled_by_parent = true;
                child.frame_.resume();
                promise.polled_by_parent = false;
                return !child.frame_.done();
            }
            T await_resume() {
                if constexpr (std::is_void_v<T>) {
                    child.take_output();
                } else {
                    return child.take_output();
                }
            }
        };
        if (!frame_ || frame_.done()) fatal("awaited a future that was already run");
        return Awaiter{*this};
    }

private:
    Handle frame_;
};

namespace detail {
template <class T>
Future<T> Promise<T>::get_return_object() {
    return Future<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Future<void> Promise<void>::get_return_object() {
    return Future<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace glint
