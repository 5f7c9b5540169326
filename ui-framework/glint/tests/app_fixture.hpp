// An App over the test platform and dispatcher, with a window table of
// recording windows: for the action, start-up and menu tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glint/app.hpp"
#include "glint/test_dispatcher.hpp"
#include "glint/test_platform.hpp"
#include "glint/window.hpp"

namespace glint_test {

struct Root {};

// Records the actions handed to it; answers availability from `handles`.
class RecordingWindow final : public glint::Window {
public:
    RecordingWindow(glint::AnyWindowHandle handle, int* destroyed)
        : glint::Window(handle), destroyed_(destroyed) {}
    ~RecordingWindow() override { ++*destroyed_; }
    std::vector<std::string> dispatched;
    bool handles = false;

    void dispatch_action(std::unique_ptr<glint::Action> action, glint::App&) override {
        dispatched.emplace_back(action->name());
    }
    bool is_action_available(const glint::Action&, glint::App&) override { return handles; }

private:
    int* destroyed_;
};

// Opens recording windows in the App's window table under the tests' own
// numbers; counts the windows destroyed.
class RecordingWindows {
public:
    RecordingWindows(glint::AppCell& cell, glint::TestPlatform& platform)
        : cell_(cell), platform_(platform) {}
    std::map<uint32_t, glint::AnyWindowHandle> windows;
    int removals = 0;

    // Makes the window numbered `index` the platform's active one, now or
    // once it is opened.
    void activate(uint32_t index) {
        active_ = index;
        platform_.active = handle(index);
    }

    RecordingWindow& open(uint32_t index) {
        auto app = cell_.borrow_mut();
        glint::AnyEntity root = app->new_entity<Root>([](auto&) { return Root{}; }).as_any();
        RecordingWindow* made = nullptr;
        windows[index] = app->insert_window(
            glint::TypeId::of<Root>(), [&](glint::AnyWindowHandle handle, glint::App&) {
                auto window = std::make_unique<RecordingWindow>(handle, &removals);
                window->root = root;
                made = window.get();
                return std::unique_ptr<glint::Window>(std::move(window));
            });
        if (active_ == index) platform_.active = windows[index];
        return *made;
    }
    // The handle opened under `index`, or one no window has.
    glint::AnyWindowHandle handle(uint32_t index) const {
        auto it = windows.find(index);
        if (it != windows.end()) return it->second;
        return glint::AnyWindowHandle{glint::WindowId{index + 1000, 1}, glint::TypeId::of<Root>()};
    }

private:
    glint::AppCell& cell_;
    glint::TestPlatform& platform_;
    std::optional<uint32_t> active_;
};

struct AppWorld {
    std::shared_ptr<glint::TestDispatcher> dispatcher = std::make_shared<glint::TestDispatcher>(11);
    std::shared_ptr<glint::TestPlatform> platform =
        std::make_shared<glint::TestPlatform>(dispatcher);
    std::optional<glint::Application> application = glint::Application::with_platform(platform);
    std::optional<RecordingWindows> table{std::in_place, application->cell(), *platform};

    ~AppWorld() { dispatcher->drop_queued(); }
    // For set-up and checks between steps only: the borrow ends with the
    // statement.
    glint::App& app() { return *application->cell().borrow_mut(); }
    void activate(uint32_t index) { table->activate(index); }
};

}  // namespace glint_test
