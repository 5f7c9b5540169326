// The App while one entity is updated or built, with a weak handle of that
// entity. Its registrations wrap the caller's code in callbacks that hold
// weak handles and ask to be removed once their entities are gone.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "glint/entity.hpp"
#include "glint/fatal.hpp"
#include "glint/subscription.hpp"

namespace glint {

class App;

template <class T>
class Context {
public:
    Context(App& app, WeakEntity<T> entity_state)
        : app_(app), entity_state_(std::move(entity_state)) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    App& app() { return app_; }
    EntityId entity_id() const { return entity_state_.entity_id(); }
    const WeakEntity<T>& weak_entity() const { return entity_state_; }

    Entity<T> entity() const {
        std::optional<Entity<T>> strong = entity_state_.upgrade();
        if (!strong) fatal("The entity must be alive if we have a entity context");
        return std::move(*strong);
    }

    void notify();
    template <class E>
    void emit(E event);

    // `on_notify(T&, Entity<U>, Context<T>&)` whenever `other` is notified,
    // while both entities live.
    template <class U, class F>
    Subscription observe(const Entity<U>& other, F&& on_notify);
    // `on_event(T&, Entity<U>, const E&, Context<T>&)` for each E that
    // `other` emits, while this entity lives.
    template <class E, class U, class F>
    Subscription subscribe(const Entity<U>& other, F&& on_event);
    // `on_release(T&, App&)` once, when this entity is released.
    template <class F>
    Subscription on_release(F&& on_release);

private:
    App& app_;
    WeakEntity<T> entity_state_;
};

}  // namespace glint
