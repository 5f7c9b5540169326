// The window record, in the form the core reads and writes. The window
// module gives it its frames, drawing and dispatch: `draw` and
// `dispatch_action` are its seams, with the least bodies here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

#include "glint/action.hpp"
#include "glint/arena.hpp"
#include "glint/borrow_cell.hpp"
#include "glint/callback.hpp"
#include "glint/entity_map.hpp"
#include "glint/focus.hpp"
#include "glint/platform.hpp"
#include "glint/subscription.hpp"
#include "glint/window_handle.hpp"

namespace glint {

class App;
class Window;

// Shared by a window, its frame callback and the App's map of which
// entities each window drew.
struct WindowInvalidator {
    std::unordered_set<EntityId> changed_views;
    uint32_t draw_phase = 0;  // non-zero while the window draws
    // A new window must draw before anything else happens to it.
    bool dirty = true;
    bool input_needs_draw = true;
};

// What the window's focus listeners are told.
struct WindowFocusEvent {
    std::optional<FocusId> previous;
    std::optional<FocusId> current;
};

// The window's listener sets: callbacks answer whether they stay.
using WindowCallback = Callback<bool(Window&, App&)>;
using WindowFocusCallback = Callback<bool(const WindowFocusEvent&, Window&, App&)>;

class Window {
public:
    explicit Window(AnyWindowHandle handle)
        : handle(handle), invalidator(std::make_shared<BorrowCell<WindowInvalidator>>()) {}
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window() = default;

    AnyWindowHandle handle;
    std::shared_ptr<BorrowCell<WindowInvalidator>> invalidator;
    // Set by a step to close the window: the App's window update drops it
    // at the end of that update.
    bool removed = false;
    std::unique_ptr<PlatformWindow> platform_window;
    // Set once the window is open; every window in the App's table has one.
    std::optional<AnyEntity> root;
    // The views that render again in the draw under way.
    std::unordered_set<EntityId> dirty_views;
    SubscriberTable<EmptyKey, WindowFocusCallback> focus_listeners;
    SubscriberTable<EmptyKey, WindowCallback> focus_lost_listeners;
    SubscriberTable<EmptyKey, WindowCallback> bounds_observers;
    SubscriberTable<EmptyKey, WindowCallback> appearance_observers;
    bool needs_present = false;
    // While set, every cached view renders again.
    bool refreshing = false;
    // Frames drawn, from 1: while a frame is built the previous one carries
    // the value one lower.
    uint64_t frame_generation = 1;
    SubscriberTable<EmptyKey, WindowCallback> activation_observers;
    std::optional<FocusId> focus;
    bool focus_enabled = true;
    std::unique_ptr<AnyValue> pending_input;
    SubscriberTable<EmptyKey, WindowCallback> pending_input_observers;
    std::unique_ptr<AnyValue> prompt;

    // Outside a draw: every cached view renders again, and the window must
    // draw before its next input. During a draw it does nothing.
    void refresh() {
        auto state = invalidator->borrow_mut();
        if (state->draw_phase != 0) return;
        refreshing = true;
        state->dirty = true;
        state->input_needs_draw = true;
    }

    // Drops the focus and refreshes, unless focus changes are disabled.
    void blur() {
        if (!focus_enabled) return;
        focus.reset();
        refresh();
    }

    // Gives the focus to `handle` when focus changes are honoured.
    void focus_on(const FocusHandle& handle) {
        if (!focus_enabled) return;
        focus = handle.id();
        refresh();
    }

    // Draws a frame from the root view. At its end the window is outside
    // any draw phase, no longer refreshing and owes a present; the App
    // knows which entities it drew. The frame's elements stay in the arena
    // until the answer's `clear` runs.
    ArenaClearNeeded draw(App& app);

    // Notes the focused element, if its handle still lives, and queues the
    // action's dispatch for the next flush.
    virtual void dispatch_action(std::unique_ptr<Action> action, App& app);
    // Whether an element on the path to the focused one listens for the
    // action; the window module's dispatch tree answers, the least form
    // knows no listeners.
    virtual bool is_action_available(const Action& action, App& app) {
        (void)action;
        (void)app;
        return false;
    }

    // Asks the platform window to come to the front.
    virtual void activate_window() {}

protected:
    // The frame itself, between the draw bracket's two halves: answers the
    // entities read or updated while it was built. The least form renders
    // nothing and reads only the root.
    virtual std::unordered_set<EntityId> build_frame(App& app);
    // Runs the queued dispatch along the path to `focused`.
    virtual void deliver_action(const Action& action, std::optional<FocusId> focused, App& app);
};

}  // namespace glint
