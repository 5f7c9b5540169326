#include "glint/test_window.hpp"

namespace glint {

std::unordered_set<EntityId> TestWindow::build_frame(App& app) {
    ++draws;
    if (during_draw) during_draw(*this, app);
    std::unordered_set<EntityId> drawn = Window::build_frame(app);
    drawn.insert(also_drawn.begin(), also_drawn.end());
    return drawn;
}

void TestWindow::deliver_action(const Action& action, std::optional<FocusId> focused, App&) {
    delivered.push_back(DeliveredAction{std::string(action.name()), focused});
}

AnyWindowHandle open_test_window(App& app, AnyEntity root) {
    TypeId root_type = root.entity_type();
    return app.insert_window(root_type, [&](AnyWindowHandle handle, App&) {
        auto window = std::make_unique<TestWindow>(handle);
        window->root = std::move(root);
        return std::unique_ptr<Window>(std::move(window));
    });
}

TestWindow* test_window(App& app, WindowId id) {
    return dynamic_cast<TestWindow*>(app.window_table().get(id));
}

}  // namespace glint
