#include <chrono>

#include "base/log.hpp"
#include "glint/app.hpp"
#include "glint/async_app.hpp"
#include "glint/platform/background_executor.hpp"
#include "glint/pool_dispatcher.hpp"
#include "glint/window_bounds.hpp"
#include "platform/app_menu_callbacks.hpp"

namespace glint {

namespace {

constexpr std::chrono::milliseconds kQuitObserverWait(100);

// Polls every unfinished future on each wake, so all of them progress
// together.
struct JoinAll {
    std::vector<Future<void>> futures;

    bool poll_ready(const Waker& waker) {
        bool all_done = true;
        for (Future<void>& future : futures) {
            if (future.done()) continue;
            PollContext cx(waker);
            if (!future.poll(cx)) all_done = false;
        }
        return all_done;
    }
    void take() {}
};

Future<void> join_all(std::vector<Future<void>> futures) {
    JoinAll join{std::move(futures)};
    co_await detail::LeafAwaiter<JoinAll>{join};
}

}  // namespace

Application Application::with_platform(std::shared_ptr<Platform> platform) {
    std::shared_ptr<PlatformDispatcher> dispatcher = platform ? platform->dispatcher() : nullptr;
    if (dispatcher && !dispatcher->is_main_thread()) fatal("must construct App on main thread");
    Application application = headless(dispatcher);
    std::shared_ptr<AppCell> cell = application.cell_;
    {
        auto app = cell->borrow_mut();
        app->platform_ = platform;
        app->actions_ = std::make_shared<const ActionRegistry>();
        if (platform) {
            app->text_system_ = TextSystem::create(platform->text_system(), fallback_font_stack());
            app->keyboard_layout_ = platform->keyboard_layout();
            app->keyboard_mapper_ = platform->keyboard_mapper();
        }
    }
    if (!platform) return application;

    platform::install_app_menu_callbacks(*platform, cell);
    std::weak_ptr<AppCell> weak = cell;
    platform->on_keyboard_layout_change([weak]() {
        std::shared_ptr<AppCell> strong = weak.lock();
        if (!strong) return;
        strong->borrow_mut()->on_keyboard_layout_changed();
    });
    // A weak handle, where a strong one would make the App and its platform
    // own each other: during `run` the caller's `Application` keeps the App.
    platform->on_quit([weak]() {
        std::shared_ptr<AppCell> strong = weak.lock();
        if (!strong) return;
        strong->borrow_mut()->shutdown();
    });
    return application;
}

void Application::on_open_urls(Callback<void(std::vector<std::string>)> callback) const {
    cell_->borrow()->platform().on_open_urls(std::move(callback));
}

void Application::run(Callback<void(App&)> on_launch) const {
    std::shared_ptr<Platform> platform = cell_->borrow()->platform_;
    if (!platform) fatal("this App has no platform");
    platform->run([cell = cell_, launch = std::move(on_launch)]() mutable {
        auto app = cell->borrow_mut();
        launch(*app);
    });
}

void App::on_keyboard_layout_changed() {
    keyboard_layout_ = platform().keyboard_layout();
    keyboard_mapper_ = platform().keyboard_mapper();
    keyboard_layout_observers_.retain({},
                                      [&](ObserverCallback& observer) { return observer(*this); });
}

void App::quit() {
    platform().quit();
}

Subscription App::on_app_quit(QuitObserver observer) {
    auto [subscription, activation] = quit_observers_.insert({}, std::move(observer));
    defer([activation = std::move(activation)](App&) mutable { activation(); });
    return std::move(subscription);
}

Subscription App::on_app_restart(ObserverCallback observer) {
    auto [subscription, activation] = restart_observers_.insert({}, std::move(observer));
    defer([activation = std::move(activation)](App&) mutable { activation(); });
    return std::move(subscription);
}

void App::shutdown() {
    std::vector<Future<void>> futures;
    {
        auto removed = quit_observers_.remove({});
        while (std::optional<QuitObserver> observer = removed.next()) {
            futures.push_back((*observer)(*this));
        }
    }
    remove_all_windows();
    flush_effects();

    quitting_ = true;
    if (!futures.empty()) {
        const BackgroundExecutor& executor = background_executor();
        base::MonoTime deadline = executor.now() + kQuitObserverWait;
        BlockUntil<void> waited = executor.block_on_until(join_all(std::move(futures)), deadline);
        if (waited.index() == 1) {
            // The unfinished observers are cancelled before the line is logged.
            waited = BlockUntil<void>(std::in_place_index<0>);
            BRISEL_LOG(base::log::Level::Error, "glint::app", "timed out waiting on app_will_quit");
        }
    }
    quitting_ = false;
}

void App::restart() {
    restart_observers_.retain({}, [&](ObserverCallback& observer) { return observer(*this); });
    platform().restart(std::exchange(restart_path_, std::nullopt));
}

void App::set_menus(std::vector<platform::app_menu::Menu> menus) {
    auto keymap = keymap_->borrow();
    platform().set_menus(std::move(menus), *keymap);
}

std::optional<std::vector<platform::app_menu::OwnedMenu>> App::get_menus() const {
    return platform().get_menus();
}

WindowBounds WindowBounds::centered(Size size, App& app) {
    std::shared_ptr<PlatformDisplay> display = app.primary_display();
    Point origin;
    if (display) {
        Bounds screen = display->bounds();
        origin.x = screen.origin.x + screen.size.width / 2.0f - size.width / 2.0f;
        origin.y = screen.origin.y + screen.size.height / 2.0f - size.height / 2.0f;
    }
    return WindowBounds{WindowBounds::Windowed{Bounds{origin, size}}};
}

namespace platform {

// Only the dispatcher is built: an executor needs no display connection,
// so this works where no display exists.
BackgroundExecutor background_executor() {
    return BackgroundExecutor(std::make_shared<PoolDispatcher>());
}

}  // namespace platform

}  // namespace glint
