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
#include "glint/window_table.hpp"

namespace glint_test {

// Records the actions handed to it; answers availability from `handles`.
class RecordingWindow final : public glint::Window {
public:
    using glint::Window::Window;
    std::vector<std::string> dispatched;
    bool handles = false;

    void dispatch_action(std::unique_ptr<glint::Action> action, glint::App&) override {
        dispatched.emplace_back(action->name());
    }
    bool is_action_available(const glint::Action&, glint::App&) override { return handles; }
};

class RecordingWindowTable final : public glint::WindowTable {
public:
    std::map<uint32_t, std::unique_ptr<RecordingWindow>> windows;
    int removals = 0;

    RecordingWindow& open(uint32_t index) {
        glint::AnyWindowHandle handle{glint::WindowId{index, 1}, glint::TypeId::of<int>()};
        auto& slot = windows[index];
        slot = std::make_unique<RecordingWindow>(handle);
        return *slot;
    }

    base::Result<void> update(glint::App& app, glint::WindowId window,
                              glint::Callback<void(glint::Window&, glint::App&)>& step) override {
        auto it = windows.find(window.index);
        if (it == windows.end()) return base::fail(base::Error::other("window not found"));
        step(*it->second, app);
        return {};
    }
    std::vector<glint::AnyWindowHandle> handles() const override {
        std::vector<glint::AnyWindowHandle> found;
        for (const auto& [index, window] : windows) found.push_back(window->handle);
        return found;
    }
    void remove_all(glint::App&) override {
        ++removals;
        windows.clear();
    }
};

struct AppWorld {
    std::shared_ptr<glint::TestDispatcher> dispatcher = std::make_shared<glint::TestDispatcher>(11);
    std::shared_ptr<glint::TestPlatform> platform =
        std::make_shared<glint::TestPlatform>(dispatcher);
    std::optional<glint::Application> application = glint::Application::with_platform(platform);
    RecordingWindowTable* table = nullptr;

    AppWorld() {
        auto owned = std::make_unique<RecordingWindowTable>();
        table = owned.get();
        app().set_window_table(std::move(owned));
    }
    ~AppWorld() { dispatcher->drop_queued(); }
    // For set-up and checks between steps only: the borrow ends with the
    // statement.
    glint::App& app() { return *application->cell().borrow_mut(); }
    void activate(uint32_t index) {
        platform->active =
            glint::AnyWindowHandle{glint::WindowId{index, 1}, glint::TypeId::of<int>()};
    }
};

}  // namespace glint_test
