// The window record, in the least form the core reads and writes. The
// window module gives it its frames, drawing and dispatch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

#include "glint/action.hpp"
#include "glint/borrow_cell.hpp"
#include "glint/entity_map.hpp"
#include "glint/platform.hpp"
#include "glint/window_handle.hpp"

namespace glint {

// Shared by a window, its frame callback and the App's map of which
// entities each window drew.
struct WindowInvalidator {
    std::unordered_set<EntityId> changed_views;
    uint32_t draw_phase = 0;  // non-zero while the window draws
    // A new window must draw before anything else happens to it.
    bool dirty = true;
    bool input_needs_draw = true;
};

class App;

class Window {
public:
    explicit Window(AnyWindowHandle handle)
        : handle(handle), invalidator(std::make_shared<BorrowCell<WindowInvalidator>>()) {}
    virtual ~Window() = default;

    AnyWindowHandle handle;
    std::shared_ptr<BorrowCell<WindowInvalidator>> invalidator;
    bool removed = false;
    std::unique_ptr<PlatformWindow> platform_window;
    std::optional<AnyEntity> root;
    bool refreshing = false;
    uint64_t frame_generation = 1;
    std::unique_ptr<AnyValue> prompt;
    std::unique_ptr<AnyValue> pending_input;

    // Outside a draw: every cached view renders again, and the window must
    // draw before its next input. During a draw it does nothing.
    void refresh() {
        auto state = invalidator->borrow_mut();
        if (state->draw_phase != 0) return;
        refreshing = true;
        state->dirty = true;
        state->input_needs_draw = true;
    }

    // Asks the platform window to come to the front.
    virtual void activate_window() {}

    // Actions along the focus path are the window module's; the App only
    // hands them over (the dispatch runs in a deferred effect) and asks
    // whether an element on the path listens for one.
    virtual void dispatch_action(std::unique_ptr<Action> action, App& app) {
        (void)action;
        (void)app;
    }
    virtual bool is_action_available(const Action& action, App& app) {
        (void)action;
        (void)app;
        return false;
    }
};

}  // namespace glint
