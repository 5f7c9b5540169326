// The deferred reactions of the App.
//
// Nothing that reacts to a change runs in the middle of an update: the change
// queues one of these, and the flush at the end of the outermost update
// applies them first in, first out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "glint/callback.hpp"
#include "glint/entity.hpp"
#include "glint/entity_map.hpp"
#include "glint/type_id.hpp"

namespace glint {

class App;

// The key of a window in the App's window table: slot index and version.
struct WindowId {
    uint32_t index = 0;
    uint32_t version = 0;
    friend constexpr bool operator==(WindowId, WindowId) = default;
    friend constexpr auto operator<=>(WindowId, WindowId) = default;
};

namespace effect {

struct Notify {
    EntityId emitter;
};
struct Emit {
    TypeId event_type;
    EntityId emitter;
    std::unique_ptr<AnyValue> event;
};
struct RefreshWindows {};
struct NotifyGlobalObservers {
    TypeId global_type;
};
struct Defer {
    Callback<void(App&)> callback;
};
struct EntityCreated {
    TypeId entity_type;
    std::optional<WindowId> window;  // the window being updated at creation
    AnyEntity entity;
};

}  // namespace effect

// The kinds in their numbered order.
using Effect = std::variant<effect::Notify, effect::Emit, effect::RefreshWindows,
                            effect::NotifyGlobalObservers, effect::Defer, effect::EntityCreated>;

// "Notify(<id>)", "Emit(<id>)", "RefreshWindows", "NotifyGlobalObservers(<type>)",
// "Defer(..)", "EntityCreated(<handle>)".
std::string to_debug_string(const Effect& effect);

}  // namespace glint
