// The effect queue and its flush.
#include <fmt/format.h>

#include "glint/app.hpp"

namespace glint {

std::string to_debug_string(const Effect& effect) {
    struct Describe {
        std::string operator()(const effect::Notify& e) const {
            return fmt::format("Notify({})", e.emitter.as_non_zero_u64());
        }
        std::string operator()(const effect::Emit& e) const {
            return fmt::format("Emit({})", e.emitter.as_non_zero_u64());
        }
        std::string operator()(const effect::RefreshWindows&) const { return "RefreshWindows"; }
        std::string operator()(const effect::NotifyGlobalObservers& e) const {
            return fmt::format("NotifyGlobalObservers({})", to_debug_string(e.global_type));
        }
        std::string operator()(const effect::Defer&) const { return "Defer(..)"; }
        std::string operator()(const effect::EntityCreated& e) const {
            return fmt::format("EntityCreated({})", e.entity.debug_string());
        }
    };
    return std::visit(Describe{}, effect);
}

void App::push_effect(Effect effect) {
    if (auto* notify = std::get_if<effect::Notify>(&effect)) {
        if (!pending_notifications_.insert(notify->emitter).second) return;
    } else if (auto* global = std::get_if<effect::NotifyGlobalObservers>(&effect)) {
        if (!pending_global_notifications_.insert(global->global_type).second) return;
    }
    pending_effects_.push_back(std::move(effect));
}

void App::notify_impl(EntityId entity, bool input_needs_draw) {
    auto drawn = window_invalidators_by_entity_.find(entity);
    if (drawn == window_invalidators_by_entity_.end() || drawn->second.empty()) {
        // No window drew the entity: the change only reaches its observers.
        push_effect(effect::Notify{entity});
        return;
    }
    // Taken out while the windows are marked, an empty map left in place.
    InvalidatorsByWindow windows = std::exchange(drawn->second, {});
    for (auto& [window, invalidator] : windows) {
        auto state = invalidator->borrow_mut();
        state->changed_views.insert(entity);
        // A drawing window takes the change in its next draw; nothing runs.
        if (state->draw_phase != 0) continue;
        state->dirty = true;
        state->input_needs_draw = state->input_needs_draw || input_needs_draw;
        push_effect(effect::Notify{entity});
    }
    window_invalidators_by_entity_[entity] = std::move(windows);
}

void App::flush_effects() {
    for (;;) {
        release_dropped_entities();
        release_dropped_focus_handles();
        if (pending_effects_.empty()) return;
        Effect effect = std::move(pending_effects_.front());
        pending_effects_.pop_front();
        apply(effect);
    }
}

void App::apply(Effect& effect) {
    if (auto* notify = std::get_if<effect::Notify>(&effect)) {
        pending_notifications_.erase(notify->emitter);
        observers_.retain(notify->emitter, [this](ObserverCallback& cb) { return cb(*this); });
    } else if (auto* emit = std::get_if<effect::Emit>(&effect)) {
        event_listeners_.retain(emit->emitter, [&](EventListener& listener) {
            if (listener.event_type != emit->event_type) return true;
            return listener.handler(*emit->event, *this);
        });
    } else if (std::holds_alternative<effect::RefreshWindows>(effect)) {
        // Whether drawing or not; a window out for an update is skipped.
        for (WindowId id : windows_.ids()) {
            Window* window = windows_.get(id);
            if (!window) continue;
            window->refreshing = true;
            auto state = window->invalidator->borrow_mut();
            state->dirty = true;
            state->input_needs_draw = true;
        }
    } else if (auto* global = std::get_if<effect::NotifyGlobalObservers>(&effect)) {
        pending_global_notifications_.erase(global->global_type);
        global_observers_.retain(global->global_type,
                                 [this](ObserverCallback& cb) { return cb(*this); });
    } else if (auto* deferred = std::get_if<effect::Defer>(&effect)) {
        Callback<void(App&)> callback = std::move(deferred->callback);
        callback(*this);
    } else if (auto* created = std::get_if<effect::EntityCreated>(&effect)) {
        apply_entity_created(*created);
    }
}

void App::apply_entity_created(effect::EntityCreated& created) {
    // Every observer stays subscribed. One made inside a window's update
    // hears of it inside an update of that window.
    new_entity_observers_.retain(created.entity_type, [&](NewEntityCallback& cb) {
        if (!created.window) {
            cb(created.entity, nullptr, *this);
            return true;
        }
        base::Result<void> done = update_window(
            *created.window, [&](Window& window, App& app) { cb(created.entity, &window, app); });
        if (!done) fatal("All windows should be off the stack when flushing effects");
        return true;
    });
}

void App::release_dropped_entities() {
    for (;;) {
        EntityMap::Dropped dropped = entities_.drain_dropped();
        if (dropped.empty()) return;
        for (auto& [id, state] : dropped) {
            {
                auto gone = observers_.remove(id);
                while (gone.next()) {
                }
            }
            {
                auto gone = event_listeners_.remove(id);
                while (gone.next()) {
                }
            }
            auto listeners = release_listeners_.remove(id);
            while (auto listener = listeners.next()) (*listener)(*state, *this);
            state.reset();
        }
    }
}

}  // namespace glint
