// The effects that reach windows: notifies of drawn entities, refreshes,
// focus release, window closing, creation inside a window and queued
// action dispatch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glint/app.hpp"
#include "glint/test_window.hpp"

namespace glint_test {
struct View {
    int value = 0;
};
struct Ping final : glint::Action {
    glint::TypeId type_id() const override { return glint::TypeId::of<Ping>(); }
    std::unique_ptr<glint::Action> boxed_clone() const override { return std::make_unique<Ping>(); }
    bool partial_eq(const glint::Action& other) const override {
        return other.type_id() == type_id();
    }
    std::string_view name() const override { return "test::Ping"; }
};
}  // namespace glint_test

namespace {

using glint::App;
using glint::Application;
using glint::Entity;
using glint::TestWindow;
using glint::Window;
using glint::WindowId;
using glint_test::View;

// One App with a test window over a root view, drawn once so it is clean.
struct Scene {
    std::optional<Entity<View>> root;
    glint::AnyWindowHandle window;
    std::vector<std::string> log;

    explicit Scene(App& app) {
        root = make_view(app);
        window = glint::open_test_window(app, root->as_any());
        draw(app);
    }
    static Entity<View> make_view(App& app) {
        return app.new_entity<View>([](auto&) { return View{}; });
    }
    void draw(App& app) {
        auto drawn = app.update_window(window.id, [](Window& w, App& a) { w.draw(a).clear(); });
        ASSERT_TRUE(drawn);
    }
    TestWindow& test_window(App& app) { return *glint::test_window(app, window.id); }
    glint::WindowInvalidator invalidator(App& app) {
        auto state = test_window(app).invalidator->borrow();
        return *state;
    }
};

struct WindowEffectCase {
    const char* name;
    std::function<void(Scene&, App&)> run;
};

const WindowEffectCase kCases[] = {
    {"a notify while the window draws lands in changed_views and queues nothing",
     [](Scene& s, App& app) {
         auto observed = app.observe(*s.root, [&](auto, App&) { s.log.push_back("observed"); });
         s.test_window(app).during_draw = [&](TestWindow&, App& a) {
             size_t before = a.pending_effect_count();
             a.notify(s.root->entity_id());
             s.log.push_back("queued " + std::to_string(a.pending_effect_count() - before));
         };
         s.draw(app);
         EXPECT_EQ(s.log, (std::vector<std::string>{"queued 0"}));
         glint::WindowInvalidator state = s.invalidator(app);
         EXPECT_TRUE(state.changed_views.count(s.root->entity_id()));
         EXPECT_FALSE(state.dirty);
         EXPECT_EQ(state.draw_phase, 0u);
         // The next draw takes it, and a notify outside a draw marks again.
         s.test_window(app).during_draw = {};
         s.draw(app);
         EXPECT_TRUE(s.invalidator(app).changed_views.empty());
         app.update([&](App& a) { a.notify(s.root->entity_id()); });
         EXPECT_EQ(s.log, (std::vector<std::string>{"queued 0", "observed"}));
         EXPECT_TRUE(s.invalidator(app).dirty);
     }},
    {"notify sets input_needs_draw; notify_content_only leaves it as it was",
     [](Scene& s, App& app) {
         app.update([&](App& a) { a.notify_content_only(s.root->entity_id()); });
         EXPECT_TRUE(s.invalidator(app).dirty);
         EXPECT_FALSE(s.invalidator(app).input_needs_draw);
         app.update([&](App& a) { a.notify(s.root->entity_id()); });
         EXPECT_TRUE(s.invalidator(app).input_needs_draw);
         // An entity the window did not draw leaves it alone.
         s.draw(app);
         Entity<View> other = Scene::make_view(app);
         app.update([&](App& a) { a.notify(other.entity_id()); });
         EXPECT_FALSE(s.invalidator(app).dirty);
     }},
    {"dropping the last copy of a focused handle blurs its window at the next flush",
     [](Scene& s, App& app) {
         std::optional<glint::FocusHandle> focus = app.focus_handle();
         EXPECT_EQ(focus->tab_index(), 0);
         EXPECT_FALSE(focus->tab_stop());
         glint::FocusHandle copy = *focus;
         ASSERT_TRUE(app.update_window(s.window.id, [&](Window& w, App&) { w.focus_on(*focus); }));
         s.draw(app);
         focus.reset();
         app.update([](App&) {});
         EXPECT_EQ(s.test_window(app).focus, copy.id());  // a copy still lives
         glint::FocusId id = copy.id();
         { glint::FocusHandle gone = std::move(copy); }
         EXPECT_TRUE(s.test_window(app).focus.has_value());  // not before the flush
         app.update([](App&) {});
         EXPECT_FALSE(s.test_window(app).focus.has_value());
         EXPECT_TRUE(s.test_window(app).refreshing);
         EXPECT_TRUE(s.invalidator(app).dirty);
         EXPECT_FALSE(app.is_focus_alive(id));
         // The slot is reused with a new version.
         glint::FocusHandle again = app.focus_handle();
         EXPECT_EQ(again.id().index, id.index);
         EXPECT_NE(again.id().version, id.version);
     }},
    {"a window step that sets removed runs the window-closed observers and leaves no slot",
     [](Scene& s, App& app) {
         auto closed = app.on_window_closed([&](App& a) {
             s.log.push_back("closed, windows " + std::to_string(a.windows().size()));
         });
         auto step = app.update_window(s.window.id, [&](Window& w, App&) {
             w.removed = true;
             s.log.push_back("step");
         });
         EXPECT_TRUE(step);
         EXPECT_EQ(s.log, (std::vector<std::string>{"step", "closed, windows 0"}));
         EXPECT_EQ(app.window_table().size(), 0u);
         EXPECT_EQ(app.window_table().get(s.window.id), nullptr);
         auto later = app.update_window(s.window.id, [&](Window&, App&) { s.log.push_back("no"); });
         ASSERT_FALSE(later);
         EXPECT_EQ(later.error().message(), "window not found");
         EXPECT_EQ(s.log.size(), 2u);
     }},
    {"a window's own update cannot reach it again, and RefreshWindows skips it",
     [](Scene& s, App& app) {
         auto outer = app.update_window(s.window.id, [&](Window& w, App& a) {
             auto inner = a.update_window(s.window.id, [](Window&, App&) {});
             s.log.push_back(inner ? "inner ran" : inner.error().message());
             a.refresh_windows();
             a.refresh_windows();
             EXPECT_FALSE(w.refreshing);
         });
         EXPECT_TRUE(outer);
         EXPECT_EQ(s.log, (std::vector<std::string>{"window not found"}));
         // Both refreshes ran in the flush, once the window was back.
         EXPECT_TRUE(s.test_window(app).refreshing);
         EXPECT_TRUE(s.invalidator(app).input_needs_draw);
     }},
    {"an entity made inside a window's update reaches its observers inside that window",
     [](Scene& s, App& app) {
         auto seen = app.observe_new<View>([&](Entity<View>, Window* w, App&) {
             s.log.push_back(w && w->handle == s.window ? "in the window" : "no window");
         });
         ASSERT_TRUE(app.update_window(s.window.id, [&](Window&, App& a) { Scene::make_view(a); }));
         Scene::make_view(app);
         EXPECT_EQ(s.log, (std::vector<std::string>{"in the window", "no window"}));
     }},
    {"a dispatched action is delivered at the flush with the live focus only",
     [](Scene& s, App& app) {
         glint::FocusHandle focus = app.focus_handle();
         ASSERT_TRUE(app.update_window(s.window.id, [&](Window& w, App& a) {
             w.focus_on(focus);
             w.dispatch_action(std::make_unique<glint_test::Ping>(), a);
             EXPECT_TRUE(static_cast<TestWindow&>(w).delivered.empty());
         }));
         auto& delivered = s.test_window(app).delivered;
         ASSERT_EQ(delivered.size(), 1u);
         EXPECT_EQ(delivered[0].name, "test::Ping");
         EXPECT_EQ(delivered[0].focused, focus.id());
     }},
};

class WindowEffectsTest : public testing::TestWithParam<WindowEffectCase> {};

TEST_P(WindowEffectsTest, Case) {
    Application application = Application::headless();
    auto app = application.cell().borrow_mut();
    Scene scene(*app);
    GetParam().run(scene, *app);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowEffectsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WindowEffectCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(WindowEffectsDeathTest, BrokenWindowInvariantsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Application application = Application::headless();
    auto app = application.cell().borrow_mut();
    EXPECT_DEATH(app->insert_window(glint::TypeId::of<View>(),
                                    [](glint::AnyWindowHandle handle, App&) {
                                        return std::make_unique<Window>(handle);
                                    }),
                 "a new window must have its root view");
}

}  // namespace
