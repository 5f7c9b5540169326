// Small awaitables and probes for the executor tests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glint/executor.hpp"
#include "glint/task.hpp"
#include "glint/test_dispatcher.hpp"

namespace glint_test {

// Pending on its first check, when it wakes its own task; ready on the next.
struct YieldNow {
    bool yielded = false;
    bool poll_ready(const glint::Waker& waker) {
        if (yielded) return true;
        yielded = true;
        waker.wake();
        return false;
    }
    void take() {}
    auto operator co_await() { return glint::detail::LeafAwaiter<YieldNow>{*this}; }
};

// Never ready; counts how often it was checked.
struct Never {
    int* checks;
    bool poll_ready(const glint::Waker&) {
        ++*checks;
        return false;
    }
    void take() {}
    auto operator co_await() { return glint::detail::LeafAwaiter<Never>{*this}; }
};

// Ready once `open` is set by the test; keeps the last waker to wake it.
struct Gate {
    bool open = false;
    glint::Waker waker;
    void release() {
        open = true;
        waker.wake();
    }
    struct Wait {
        Gate* gate;
        bool poll_ready(const glint::Waker& w) {
            if (gate->open) return true;
            gate->waker = w;
            return false;
        }
        void take() {}
        auto operator co_await() { return glint::detail::LeafAwaiter<Wait>{*this}; }
    };
    Wait wait() { return Wait{this}; }
};

// Records into a log when destroyed; lives in a coroutine frame to tell
// when and where the frame died.
struct FrameProbe {
    std::shared_ptr<std::vector<std::string>> log;
    std::string name;
    FrameProbe(std::shared_ptr<std::vector<std::string>> l, std::string n)
        : log(std::move(l)), name(std::move(n)) {}
    FrameProbe(FrameProbe&&) noexcept = default;
    ~FrameProbe() {
        if (log) log->push_back(name + " dropped");
    }
};

// Keeps every runnable it is handed, for tests that deliver them by hand.
class CaptureDispatcher final : public glint::PlatformDispatcher {
public:
    bool is_main_thread() const override { return true; }
    void dispatch(glint::Runnable r, std::optional<glint::TaskLabel>) override {
        runnables.push_back(std::move(r));
    }
    void dispatch_on_main_thread(glint::Runnable r) override { runnables.push_back(std::move(r)); }
    void dispatch_after(std::chrono::nanoseconds, glint::Runnable r) override {
        runnables.push_back(std::move(r));
    }
    base::MonoTime now() const override { return base::MonoTime{}; }
    std::vector<glint::Runnable> runnables;
};

struct Harness {
    std::shared_ptr<glint::TestDispatcher> dispatcher;
    glint::BackgroundExecutor background;
    glint::ForegroundExecutor foreground;

    explicit Harness(uint64_t seed = 0)
        : dispatcher(std::make_shared<glint::TestDispatcher>(seed)),
          background(dispatcher),
          foreground(dispatcher) {}
};

}  // namespace glint_test
