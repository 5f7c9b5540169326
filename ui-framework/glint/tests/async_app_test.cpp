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

// Records which windows were asked for, and when; answers "window not
// found" for those it does not hold. It holds no window records, so it
// never runs the step itself.
class FakeWindowTable final : public glint::WindowTable {
public:
    FakeWindowTable(std::set<uint32_t>* present,
                    std::vector<std::pair<uint32_t, base::MonoTime>>* asked,
                    std::shared_ptr<glint::TestDispatcher> clock)
        : present_(present), asked_(asked), clock_(std::move(clock)) {}
    base::Result<void> update(App&, WindowId window,
                              glint::Callback<void(glint::Window&, App&)>&) override {
        asked_->emplace_back(window.index, clock_->now());
        if (!present_->count(window.index))
            return base::fail(base::Error::other("window not found"));
        return {};
    }

private:
    std::set<uint32_t>* present_;
    std::vector<std::pair<uint32_t, base::MonoTime>>* asked_;
    std::shared_ptr<glint::TestDispatcher> clock_;
};

// The table above never runs a step, so the refresh step needs no window.
struct NoRefresh {
    void operator()(glint::Window&) const {}
};

struct World {
    std::shared_ptr<glint::TestDispatcher> dispatcher = std::make_shared<glint::TestDispatcher>(7);
    std::optional<Application> application = Application::headless(dispatcher);
    std::set<uint32_t> present{1};
    std::vector<std::pair<uint32_t, base::MonoTime>> asked;
    base::MonoTime start = dispatcher->now();

    World() {
        app().set_window_table(std::make_unique<FakeWindowTable>(&present, &asked, dispatcher));
    }
    App& app() { return *application->cell().borrow_mut(); }  // for set-up only
    AsyncApp cx() { return application->cell().borrow_mut()->to_async(); }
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
    EXPECT_TRUE(w.asked.empty());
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
    std::string answer;
    w.application->cell().borrow_mut()->update([&](App&) {
        answer = error_text(cx.update_window(WindowId{1, 1}, [](glint::Window&, App&) {}));
    });
    EXPECT_EQ(answer, "already borrowed");
    EXPECT_TRUE(w.asked.empty());
    EXPECT_EQ(error_text(cx.update_window(WindowId{1, 1}, [](glint::Window&, App&) {})), "");
    EXPECT_EQ(error_text(cx.update_window(WindowId{2, 1}, [](glint::Window&, App&) {})),
              "window not found");
}

TEST(AsyncAppTest, RefreshQueuesOneRefreshWithoutFlushing) {
    World w;
    AsyncApp cx = w.cx();
    size_t before = w.application->cell().borrow()->pending_effect_count();
    ASSERT_TRUE(cx.refresh());
    EXPECT_EQ(w.application->cell().borrow()->pending_effect_count(), before + 1);
    // The next update's flush applies it.
    w.application->cell().borrow_mut()->update([](App&) {});
    EXPECT_EQ(w.application->cell().borrow()->pending_effect_count(), 0u);
}

TEST(AsyncAppTest, TheFrameworkDelayedWindowUpdates) {
    struct Case {
        const char* name;
        bool pointer;                        // the 500 ms pointer task, else the 200 ms image task
        bool slot_filled;                    // the pointer task's pending slot
        uint32_t window;                     // 1 is in the table
        std::chrono::milliseconds fires_at;  // 0: never asks for the window
    };
    const Case cases[] = {
        {"the pointer task refreshes its window after 500 ms", true, true, 1, 500ms},
        {"the pointer task with an empty slot refreshes nothing", true, false, 1, 0ms},
        {"the image task updates its window after 200 ms", false, false, 1, 200ms},
        {"the image task with its window gone does nothing, silently", false, false, 2, 200ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = std::make_shared<base::log::CaptureLogger>();
        base::log::ScopedLogger scoped(logger);
        World w;
        auto slot = std::make_shared<glint::BorrowCell<std::optional<int>>>();
        if (c.slot_filled) *slot->borrow_mut() = 3;
        {
            auto app = w.application->cell().borrow_mut();
            if (c.pointer) {
                glint::spawn_pointer_refresh<int, NoRefresh>(*app, WindowId{c.window, 1}, slot)
                    .detach();
            } else {
                glint::spawn_image_redraw(*app, WindowId{c.window, 1}, glint::EntityId{}).detach();
            }
        }
        w.dispatcher->run_until_parked();
        w.dispatcher->advance_clock(c.fires_at == 0ms ? 1s : c.fires_at - 1ms);
        if (c.fires_at != 0ms) {
            EXPECT_TRUE(w.asked.empty());
            w.dispatcher->advance_clock(1ms);
            ASSERT_EQ(w.asked.size(), 1u);
            EXPECT_EQ(w.asked[0].first, c.window);
            EXPECT_EQ(w.asked[0].second - w.start, c.fires_at);
        } else {
            EXPECT_TRUE(w.asked.empty());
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
