#include "glint/app.hpp"

#include "glint/system_window_tabs.hpp"

namespace glint {

App::~App() = default;

Application Application::headless() {
    return headless(nullptr);
}

Application Application::headless(std::shared_ptr<PlatformDispatcher> dispatcher) {
    auto cell = std::shared_ptr<AppCell>(new AppCell());
    {
        auto app = cell->borrow_mut();
        app->this_ = cell;
        if (dispatcher) {
            app->background_executor_.emplace(dispatcher);
            app->foreground_executor_.emplace(std::move(dispatcher));
        }
        // The system window tabs' controller is there from the start.
        app->update([](App& app) { SystemWindowTabController::init(app); });
    }
    return Application(std::move(cell));
}

void App::finish_update() {
    if (pending_updates_ == 1 && !flushing_effects_) {
        flushing_effects_ = true;
        flush_effects();
        flushing_effects_ = false;
    }
    --pending_updates_;
}

Subscription App::new_observer(EntityId emitter, ObserverCallback callback) {
    auto [subscription, activation] = observers_.insert(emitter, std::move(callback));
    defer([activation = std::move(activation)](App&) mutable { activation(); });
    return std::move(subscription);
}

Subscription App::new_subscription(EntityId emitter, EventListener listener) {
    auto [subscription, activation] = event_listeners_.insert(emitter, std::move(listener));
    defer([activation = std::move(activation)](App&) mutable { activation(); });
    return std::move(subscription);
}

Subscription App::new_entity_observer(TypeId entity_type, NewEntityCallback callback) {
    auto [subscription, activation] =
        new_entity_observers_.insert(entity_type, std::move(callback));
    activation();
    return std::move(subscription);
}

Subscription App::new_release_listener(EntityId entity, ReleaseCallback callback) {
    auto [subscription, activation] = release_listeners_.insert(entity, std::move(callback));
    activation();
    return std::move(subscription);
}

Subscription App::new_global_observer(TypeId global_type, ObserverCallback callback) {
    auto [subscription, activation] = global_observers_.insert(global_type, std::move(callback));
    defer([activation = std::move(activation)](App&) mutable { activation(); });
    return std::move(subscription);
}

Subscription App::on_window_closed(WindowClosedCallback callback) {
    auto [subscription, activation] = window_closed_observers_.insert({}, std::move(callback));
    activation();
    return std::move(subscription);
}

Subscription App::on_keyboard_layout_change(ObserverCallback callback) {
    auto [subscription, activation] = keyboard_layout_observers_.insert({}, std::move(callback));
    activation();
    return std::move(subscription);
}

}  // namespace glint
