// A window for headless tests: it records its draws, the actions dispatched
// to it and its activations, and can run a step in the middle of a draw.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "glint/app.hpp"
#include "glint/window.hpp"

namespace glint {

class TestWindow : public Window {
public:
    using Window::Window;

    struct DeliveredAction {
        std::string name;
        std::optional<FocusId> focused;
    };

    // Run while the frame is built, the window in its draw phase.
    Callback<void(TestWindow&, App&)> during_draw;
    // Reported as read while drawing, beside the root.
    std::unordered_set<EntityId> also_drawn;

    size_t draws = 0;
    size_t activations = 0;
    std::vector<DeliveredAction> delivered;

    void activate_window() override { ++activations; }

protected:
    std::unordered_set<EntityId> build_frame(App& app) override;
    void deliver_action(const Action& action, std::optional<FocusId> focused, App& app) override;
};

// Opens a `TestWindow` over `root` and answers its handle.
AnyWindowHandle open_test_window(App& app, AnyEntity root);

// The test window behind `id`, or null while it is out for an update or
// once it is gone.
TestWindow* test_window(App& app, WindowId id);

}  // namespace glint
