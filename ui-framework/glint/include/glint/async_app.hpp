// The asynchronous handle of the App, and work spawned with it.
//
// Work that resumes later on the main thread (tasks, timers, platform
// callbacks) must not hold the App: it is borrowed only for one call. Such
// work holds an `AsyncApp`: a weak handle of the App's cell and copies of the
// two executors. Every operation first reaches the App; once the App is gone
// it answers "app was released" and does nothing else.
//
// All operations run on the main thread; only the executors inside may be
// used elsewhere, as the executors allow.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "glint/app.hpp"
#include "glint/executor.hpp"
#include "glint/future.hpp"
#include "glint/source_location.hpp"
#include "glint/task.hpp"

namespace glint {

class AsyncApp {
public:
    AsyncApp(std::weak_ptr<AppCell> app, BackgroundExecutor background,
             ForegroundExecutor foreground)
        : app_(std::move(app)),
          background_(std::move(background)),
          foreground_(std::move(foreground)) {}

    // Queues one `RefreshWindows`, without flushing: it runs in the next
    // flush. A busy App is the fatal borrow conflict.
    base::Result<void> refresh();

    // Runs `step(App&)` as one App update and answers its result. A busy
    // App is the fatal borrow conflict.
    template <class F>
    auto update(F&& step) -> base::Result<std::invoke_result_t<F&, App&>>;

    template <class T, class Build>
    base::Result<Entity<T>> new_entity(Build&& build) {
        return update([&](App& app) { return app.new_entity<T>(std::forward<Build>(build)); });
    }
    template <class T, class F>
    auto update_entity(const Entity<T>& entity, F&& step) {
        return update([&](App& app) -> decltype(auto) {
            return app.update_entity(entity, std::forward<F>(step));
        });
    }

    // Runs `step` on the window as one App update. While the App is borrowed
    // this answers the borrow failure and touches nothing; "window not
    // found" when the window is gone or out for its own update.
    base::Result<void> update_window(WindowId window, Callback<void(Window&, App&)> step);

    const BackgroundExecutor& background_executor() const { return background_; }
    const ForegroundExecutor& foreground_executor() const { return foreground_; }

    // Calls `make_future` with a copy of this handle and spawns what it
    // answers on the main thread.
    template <class F>
    auto spawn(F&& make_future, SourceLocation at = SourceLocation::current()) const {
        return foreground_.spawn_local_with_source_location(std::forward<F>(make_future)(*this),
                                                            at);
    }

    // True once the App is gone.
    bool is_released() const { return app_.expired(); }

private:
    std::weak_ptr<AppCell> app_;
    BackgroundExecutor background_;
    ForegroundExecutor foreground_;
};

// "app was released".
base::Error app_released_error();

template <class F>
auto AsyncApp::update(F&& step) -> base::Result<std::invoke_result_t<F&, App&>> {
    using R = std::invoke_result_t<F&, App&>;
    std::shared_ptr<AppCell> cell = app_.lock();
    if (!cell) return base::Result<R>(base::fail(app_released_error()));
    auto app = cell->borrow_mut();
    if constexpr (std::is_void_v<R>) {
        app->update([&](App& a) { step(a); });
        return base::Result<R>();
    } else {
        return base::Result<R>(app->update([&](App& a) { return step(a); }));
    }
}

template <class F>
auto App::spawn(F&& make_future, SourceLocation at) {
    if (quitting_) log_spawn_while_quitting(at);
    AsyncApp cx = to_async();
    return foreground_executor_or_stop().spawn_local_with_source_location(
        std::forward<F>(make_future)(std::move(cx)), at);
}

// --- the framework's delayed window updates -------------------------------

// Waits `delay` on a background timer, asks `check` whether to go on, then
// runs `step` on the window through the handle. Every error of the update
// ("app was released", the borrow failure, "window not found") is dropped
// silently: the task ends either way.
Future<void> delayed_window_update(AsyncApp cx, WindowId window, std::chrono::nanoseconds delay,
                                   Callback<bool()> check, Callback<void(Window&, App&)> step);

inline constexpr std::chrono::nanoseconds kPointerRefreshDelay = std::chrono::milliseconds(500);
inline constexpr std::chrono::nanoseconds kImageRedrawDelay = std::chrono::milliseconds(200);

// `Window::refresh`, as a step: a template, so that this header needs only
// the window's declaration (the window's users include its definition).
struct RefreshWindow {
    template <class W>
    void operator()(W& window) const {
        window.refresh();
    }
};

// The interactive element's pointer task: after 500 ms takes the value out
// of the element's pending slot, and refreshes the window only when there
// was one.
template <class T, class Refresh = RefreshWindow>
Task<void> spawn_pointer_refresh(App& app, WindowId window,
                                 std::shared_ptr<BorrowCell<std::optional<T>>> pending) {
    return app.spawn([&](AsyncApp cx) {
        return delayed_window_update(
            std::move(cx), window, kPointerRefreshDelay,
            [pending = std::move(pending)]() mutable {
                std::optional<T> taken = std::exchange(*pending->borrow_mut(), std::nullopt);
                return taken.has_value();
            },
            [](Window& w, App&) { Refresh{}(w); });
    });
}

// The image element's task while an image loads: after 200 ms notifies the
// view that holds the image, so it draws again.
Task<void> spawn_image_redraw(App& app, WindowId window, EntityId view);

}  // namespace glint
