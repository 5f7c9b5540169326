#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "glint/app.hpp"
#include "glint/async_app.hpp"
#include "glint/test_dispatcher.hpp"
#include "glint/test_platform.hpp"
#include "glint/test_window.hpp"

namespace glint_test {
struct Note {
    int value = 0;
};
}  // namespace glint_test

namespace {

using namespace std::chrono_literals;
using glint::App;
using glint::Application;
using glint::AsyncApp;
using glint::Future;
using glint::WindowId;

// An App on the test dispatcher with one test window over a `Note`, drawn
// once so that it is clean and knows its root was drawn.
struct World {
    std::shared_ptr<glint::TestDispatcher> dispatcher = std::make_shared<glint::TestDispatcher>(7);
    std::optional<Application> application = Application::headless(dispatcher);
    std::optional<glint::Entity<glint_test::Note>> root;
    glint::AnyWindowHandle window;
    base::MonoTime start = dispatcher->now();

    World() {
        auto app = application->cell().borrow_mut();
        root = app->new_entity<glint_test::Note>([](auto&) { return glint_test::Note{}; });
        window = glint::open_test_window(*app, root->as_any());
        auto drawn =
            app->update_window(window.id, [](glint::Window& w, App& a) { w.draw(a).clear(); });
        EXPECT_TRUE(drawn);
    }
    App& app() { return *application->cell().borrow_mut(); }  // for set-up only
    AsyncApp cx() { return application->cell().borrow_mut()->to_async(); }
    glint::TestWindow* test_window() {
        return glint::test_window(*application->cell().borrow_mut(), window.id);
    }
};

std::string error_text(const base::Result<void>& r) {
    return r ? "" : r.error().message();
}

TEST(AsyncAppTest, AfterTheAppIsDroppedEveryOperationAnswersReleased) {
    World w;
    AsyncApp cx = w.cx();
    bool touched = false;
    w.application.reset();
    EXPECT_TRUE(cx.is_released());
    EXPECT_EQ(error_text(cx.refresh()), "app was released");
    auto updated = cx.update([&](App&) { touched = true; });
    EXPECT_EQ(error_text(updated), "app was released");
    auto created = cx.new_entity<glint_test::Note>([&](auto&) {
        touched = true;
        return glint_test::Note{};
    });
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "app was released");
    EXPECT_EQ(
        error_text(cx.update_window(WindowId{1, 1}, [&](glint::Window&, App&) { touched = true; })),
        "app was released");
    EXPECT_FALSE(touched);
}

Future<void> resume_after(AsyncApp cx, std::string* out) {
    co_await cx.background_executor().timer(10ms);
    auto r = cx.update([](App&) { return 1; });
    *out = r ? "reached" : r.error().message();
}

TEST(AsyncAppTest, ATaskResumingAfterTheAppIsGoneTouchesNothing) {
    World w;
    std::string out;
    w.application->cell()
        .borrow_mut()
        ->spawn([&](AsyncApp cx) { return resume_after(cx, &out); })
        .detach();
    w.dispatcher->run_until_parked();
    w.application.reset();
    w.dispatcher->advance_clock(10ms);
    EXPECT_EQ(out, "app was released");
}

TEST(AsyncAppTest, AWindowUpdateWhileTheAppIsBorrowedAnswersAnError) {
    World w;
    AsyncApp cx = w.cx();
    int steps = 0;
    auto step = [&](glint::Window&, App&) { ++steps; };
    std::string answer;
    w.application->cell().borrow_mut()->update(
        [&](App&) { answer = error_text(cx.update_window(w.window.id, step)); });
    EXPECT_EQ(answer, "already borrowed");
    EXPECT_EQ(steps, 0);
    EXPECT_FALSE(w.test_window()->refreshing);
    EXPECT_EQ(error_text(cx.update_window(w.window.id, step)), "");
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(
        error_text(cx.update_window(WindowId{w.window.id.index, w.window.id.version + 2}, step)),
        "window not found");
    EXPECT_EQ(steps, 1);
}

TEST(AsyncAppTest, RefreshQueuesOneRefreshWithoutFlushing) {
    World w;
    AsyncApp cx = w.cx();
    size_t before = w.application->cell().borrow()->pending_effect_count();
    ASSERT_TRUE(cx.refresh());
    EXPECT_EQ(w.application->cell().borrow()->pending_effect_count(), before + 1);
    // Nothing is drawn or marked until the next update's flush applies it.
    EXPECT_FALSE(w.test_window()->refreshing);
    EXPECT_EQ(w.test_window()->draws, 1u);
    w.application->cell().borrow_mut()->update([](App&) {});
    EXPECT_EQ(w.application->cell().borrow()->pending_effect_count(), 0u);
    EXPECT_TRUE(w.test_window()->refreshing);
    EXPECT_TRUE(w.test_window()->invalidator->borrow()->dirty);
    EXPECT_EQ(w.test_window()->draws, 1u);
}

TEST(AsyncAppTest, TheFrameworkDelayedWindowUpdates) {
    struct Case {
        const char* name;
        bool pointer;                        // the 500 ms pointer task, else the 200 ms image task
        bool slot_filled;                    // the pointer task's pending slot
        bool closed;                         // the window is closed before the task fires
        std::chrono::milliseconds fires_at;  // 0: changes nothing
    };
    const Case cases[] = {
        {"the pointer task refreshes its window after 500 ms", true, true, false, 500ms},
        {"the pointer task with an empty slot refreshes nothing", true, false, false, 0ms},
        {"the image task notifies its view after 200 ms", false, false, false, 200ms},
        {"the image task with its window gone does nothing, silently", false, false, true, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = std::make_shared<base::log::CaptureLogger>();
        base::log::ScopedLogger scoped(logger);
        World w;
        auto slot = std::make_shared<glint::BorrowCell<std::optional<int>>>();
        if (c.slot_filled) *slot->borrow_mut() = 3;
        std::vector<base::MonoTime> notified;
        glint::Subscription observing;
        {
            auto app = w.application->cell().borrow_mut();
            observing =
                app->observe(*w.root, [&](auto, App&) { notified.push_back(w.dispatcher->now()); });
            if (c.pointer) {
                glint::spawn_pointer_refresh<int>(*app, w.window.id, slot).detach();
            } else {
                glint::spawn_image_redraw(*app, w.window.id, w.root->entity_id()).detach();
            }
            if (c.closed) {
                auto closed = app->update_window(
                    w.window.id, [](glint::Window& window, App&) { window.removed = true; });
                EXPECT_TRUE(closed);
            }
        }
        auto changed = [&] {
            glint::TestWindow* window = w.test_window();
            return !notified.empty() || (window && window->refreshing);
        };
        w.dispatcher->run_until_parked();
        w.dispatcher->advance_clock(c.fires_at == 0ms ? 1s : c.fires_at - 1ms);
        if (c.fires_at != 0ms) {
            EXPECT_FALSE(changed());
            w.dispatcher->advance_clock(1ms);
            EXPECT_TRUE(changed());
            if (!c.pointer) {
                ASSERT_EQ(notified.size(), 1u);
                EXPECT_EQ(notified[0] - w.start, c.fires_at);
                EXPECT_TRUE(w.test_window()->invalidator->borrow()->changed_views.count(
                    w.root->entity_id()));
            }
        } else {
            EXPECT_FALSE(changed());
        }
        EXPECT_FALSE(slot->borrow()->has_value());
        EXPECT_TRUE(logger->lines().empty());
    }
}

TEST(AsyncAppTest, ASpawnWhileQuittingLogsOnceAndStillSpawns) {
    World w;
    auto logger = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(logger);
    bool ran = false;
    {
        auto app = w.application->cell().borrow_mut();
        app->set_quitting(true);
        app->spawn([&](AsyncApp) -> Future<void> {
               ran = true;
               co_return;
           })
            .detach();
        app->set_quitting(false);
    }
    w.dispatcher->run_until_parked();
    EXPECT_TRUE(ran);
    auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "glint::app");
    EXPECT_EQ(lines[0].message.rfind("Can't spawn on main thread after on_app_quit\n", 0), 0u);
    EXPECT_NE(lines[0].message.find("async_app_test.cpp"), std::string::npos);
}

TEST(AsyncAppTest, AnAppOverAPlatformRunsItsTasksOnThePlatformsDispatcher) {
    auto dispatcher = std::make_shared<glint::TestDispatcher>(3);
    Application application =
        Application::with_platform(std::make_shared<glint::TestPlatform>(dispatcher));
    EXPECT_EQ(application.background_executor().dispatcher(), dispatcher);
    int ran = 0;
    application.cell()
        .borrow_mut()
        ->spawn([&](AsyncApp) -> Future<void> {
            ++ran;
            co_return;
        })
        .detach();
    dispatcher->run_until_parked();
    EXPECT_EQ(ran, 1);
}

TEST(AsyncAppDeathTest, TheForegroundExecutorIsRefusedWhileQuitting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    World w;
    auto app = w.application->cell().borrow_mut();
    app->set_quitting(true);
    EXPECT_DEATH(app->foreground_executor(), "Can't spawn on main thread after on_app_quit");
    app->set_quitting(false);
    EXPECT_EQ(app->foreground_executor().dispatcher(), w.dispatcher);
}

}  // namespace
