#include "base/log.hpp"
#include "glint/app.hpp"
#include "glint/window.hpp"

namespace glint {

const ActionRegistry& App::actions() const {
    if (!actions_) fatal("this App was made without its action registry");
    return *actions_;
}

ActionResult<std::unique_ptr<Action>> App::build_action(std::string_view name,
                                                        std::optional<Json> value) const {
    return actions().build_action(name, std::move(value));
}

std::vector<std::pair<std::string, std::optional<Json>>> App::action_schemas(
    SchemaGenerator& generator) const {
    return actions().action_schemas(generator);
}

void App::add_global_action_listener(TypeId type, ActionListener listener) {
    global_action_listeners_[type].push_back(std::make_shared<ActionListener>(std::move(listener)));
}

void App::dispatch_action(const Action& action) {
    std::optional<AnyWindowHandle> window = platform_ ? platform_->active_window() : std::nullopt;
    if (!window) {
        dispatch_global_action(action);
        return;
    }
    base::Result<void> done =
        update_window(window->id, [owned = action.boxed_clone()](Window& w, App& app) mutable {
            w.dispatch_action(std::move(owned), app);
        });
    if (!done) BRISEL_LOG(base::log::Level::Error, "glint::app", "{}", done.error().message());
}

void App::dispatch_global_action(const Action& action) {
    propagate_event_ = true;
    if (global_action_listeners_.count(action.type_id()) == 0) return;
    run_global_listeners(action, DispatchPhase::Capture);
    if (propagate_event_) run_global_listeners(action, DispatchPhase::Bubble);
}

// The type's list is out of the map while its listeners run, so a listener
// may register more; those are put back after the taken ones and wait for
// the next dispatch.
void App::run_global_listeners(const Action& action, DispatchPhase phase) {
    TypeId type = action.type_id();
    auto found = global_action_listeners_.find(type);
    if (found == global_action_listeners_.end()) return;
    std::vector<SharedActionListener> taken = std::move(found->second);
    global_action_listeners_.erase(found);

    auto call = [&](const SharedActionListener& listener) {
        (*listener)(action, phase, *this);
        return propagate_event_;
    };
    if (phase == DispatchPhase::Capture) {
        for (const SharedActionListener& listener : taken) {
            if (!call(listener)) break;
        }
    } else {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            if (!call(*it)) break;
        }
    }

    std::vector<SharedActionListener>& slot = global_action_listeners_[type];
    taken.insert(taken.end(), std::make_move_iterator(slot.begin()),
                 std::make_move_iterator(slot.end()));
    slot = std::move(taken);
}

bool App::is_action_available(const Action& action) {
    std::optional<AnyWindowHandle> window = platform_ ? platform_->active_window() : std::nullopt;
    if (window) {
        bool handled = false;
        base::Result<void> asked = update_window(
            window->id, [&](Window& w, App& app) { handled = w.is_action_available(action, app); });
        if (asked && handled) return true;
    }
    return global_action_listeners_.count(action.type_id()) != 0;
}

std::vector<KeyBinding> App::all_bindings_for_input(const std::vector<std::string>& input) const {
    return keymap_->borrow()->all_bindings_for_input(input);
}

void App::clear_key_bindings() {
    keymap_->borrow_mut()->clear();
    refresh_windows();
}

}  // namespace glint
