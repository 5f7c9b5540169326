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

void App::notify_impl(EntityId entity, bool /*input_needs_draw*/) {
    // No window draws yet, so no window has used the entity: the change only
    // reaches its observers.
    if (pending_notifications_.insert(entity).second) {
        pending_effects_.push_back(effect::Notify{entity});
    }
}

void App::flush_effects() {
    for (;;) {
        release_dropped_entities();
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
        // Windows mark themselves for a redraw here once they exist.
    } else if (auto* global = std::get_if<effect::NotifyGlobalObservers>(&effect)) {
        pending_global_notifications_.erase(global->global_type);
        global_observers_.retain(global->global_type,
                                 [this](ObserverCallback& cb) { return cb(*this); });
    } else if (auto* deferred = std::get_if<effect::Defer>(&effect)) {
        Callback<void(App&)> callback = std::move(deferred->callback);
        callback(*this);
    } else if (auto* created = std::get_if<effect::EntityCreated>(&effect)) {
        // A window-bound creation runs its observers inside that window's
        // update; until windows exist every creation is window-less.
        new_entity_observers_.retain(created->entity_type, [&](NewEntityCallback& cb) {
            cb(created->entity, nullptr, *this);
            return true;
        });
    }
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
