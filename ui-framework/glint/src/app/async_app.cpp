#include "glint/async_app.hpp"

#include "base/log.hpp"
#include "util/backtrace.hpp"

namespace glint {

base::Error app_released_error() {
    return base::Error::other("app was released");
}

const BackgroundExecutor& App::background_executor() const {
    if (!background_executor_) fatal("the App was made without a dispatcher");
    return *background_executor_;
}

const ForegroundExecutor& App::foreground_executor() const {
    if (quitting_) fatal("Can't spawn on main thread after on_app_quit");
    return foreground_executor_or_stop();
}

const ForegroundExecutor& App::foreground_executor_or_stop() const {
    if (!foreground_executor_) fatal("the App was made without a dispatcher");
    return *foreground_executor_;
}

AsyncApp App::to_async() const {
    return AsyncApp(this_, background_executor(), foreground_executor_or_stop());
}

void App::log_spawn_while_quitting(const SourceLocation& at) const {
    if (!base::log::enabled(base::log::Level::Error, "glint::app")) return;
    std::string trace = util::capture_backtrace();
    base::log::write(base::log::Level::Error, "glint::app",
                     fmt::format("Can't spawn on main thread after on_app_quit\n{}(at {}:{})",
                                 trace, at.file, at.line));
}

base::Result<void> AsyncApp::refresh() {
    std::shared_ptr<AppCell> cell = app_.lock();
    if (!cell) return base::fail(app_released_error());
    cell->borrow_mut()->refresh_windows();
    return {};
}

base::Result<void> AsyncApp::update_window(WindowId window, Callback<void(Window&, App&)> step) {
    std::shared_ptr<AppCell> cell = app_.lock();
    if (!cell) return base::fail(app_released_error());
    std::optional<AppCell::RefMut> app = cell->try_borrow_mut();
    if (!app) return base::fail(base::Error::other("already borrowed"));
    return (*app)->update_window(window, std::move(step));
}

Future<void> delayed_window_update(AsyncApp cx, WindowId window, std::chrono::nanoseconds delay,
                                   Callback<bool()> check, Callback<void(Window&, App&)> step) {
    co_await cx.background_executor().timer(delay);
    if (!check()) co_return;
    // Dropped silently, whatever it was.
    base::Result<void> done = cx.update_window(window, std::move(step));
    (void)done;
}

Task<void> spawn_image_redraw(App& app, WindowId window, EntityId view) {
    return app.spawn([&](AsyncApp cx) {
        return delayed_window_update(
            std::move(cx), window, kImageRedrawDelay, [] { return true; },
            [view](Window&, App& app) { app.notify(view); });
    });
}

}  // namespace glint
