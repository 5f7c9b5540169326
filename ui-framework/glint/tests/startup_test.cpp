#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "base/log.hpp"
#include "glint/action_registry.hpp"
#include "glint/app.hpp"
#include "glint/colors.hpp"
#include "glint/future.hpp"
#include "glint/platform/background_executor.hpp"
#include "glint/pool_dispatcher.hpp"
#include "glint/system_window_tabs.hpp"
#include "glint/window_bounds.hpp"

namespace glint_test {

struct Ping : glint::UnitAction<Ping> {
    static constexpr std::string_view kName = "test::Ping";
};

}  // namespace glint_test

namespace {

using namespace std::chrono_literals;
using glint::App;
using glint::Future;
using glint_test::AppWorld;
using glint_test::Ping;

Future<void> done_now() {
    co_return;
}

Future<void> after(glint::BackgroundExecutor executor, std::chrono::nanoseconds delay) {
    co_await executor.timer(delay);
}

// Never completes: the shutdown must give up on it.
struct Forever {
    bool poll_ready(const glint::Waker&) { return false; }
    void take() {}
};
Future<void> forever() {
    Forever never;
    co_await glint::detail::LeafAwaiter<Forever>{never};
}

size_t count_lines(const base::log::CaptureLogger& log, std::string_view text) {
    size_t n = 0;
    for (const auto& line : log.lines()) n += line.message == text;
    return n;
}

TEST(StartupTest, CreationInstallsThePlatformCallbacksAndTheFallbackFonts) {
    AppWorld w;
    EXPECT_TRUE(w.platform->will_open_app_menu_callback);
    EXPECT_TRUE(w.platform->validate_app_menu_command_callback);
    EXPECT_TRUE(w.platform->app_menu_action_callback);
    EXPECT_TRUE(w.platform->keyboard_layout_change_callback);
    EXPECT_TRUE(w.platform->quit_callback);
    EXPECT_EQ(w.app().keyboard_layout()->id(), "us");
    // The system window tabs' controller is the only global.
    EXPECT_EQ(w.app().global_count(), 1u);
    EXPECT_TRUE(w.app().has_global<glint::SystemWindowTabController>());

    const auto& stack = w.app().text_system()->fallback_stack();
    ASSERT_EQ(stack.size(), 10u);
    std::vector<std::string> families;
    for (const glint::Font& font : stack) {
        families.push_back(font.family);
        EXPECT_EQ(font.weight, 400.0f);
        EXPECT_EQ(font.style, glint::FontStyle::Normal);
        EXPECT_TRUE(font.features.empty());
        EXPECT_FALSE(font.fallbacks.has_value());
    }
    EXPECT_EQ(families, (std::vector<std::string>{".QuayMono", ".QuaySans", "Helvetica", "Segoe UI",
                                                  "Ubuntu", "Adwaita Sans", "Cantarell",
                                                  "Noto Sans", "DejaVu Sans", "Arial"}));
}

TEST(StartupTest, TheAppDoesNotKeepItselfAliveThroughItsPlatform) {
    auto platform =
        std::make_shared<glint::TestPlatform>(std::make_shared<glint::TestDispatcher>());
    std::weak_ptr<glint::AppCell> weak;
    {
        auto application = glint::Application::with_platform(platform);
        weak = application.shared_cell();
    }
    EXPECT_TRUE(weak.expired());
    // Every callback it left behind reaches nothing.
    platform->switch_keyboard_layout("de", "German");
    platform->quit_callback();
    EXPECT_FALSE(platform->validate_app_menu_command_callback(Ping{}));
}

TEST(StartupTest, RunLaunchesThenShutsDownWhenThePlatformLoopEnds) {
    AppWorld w;
    w.table->open(1);
    std::vector<std::string> steps;
    w.application->run([&](App& app) {
        steps.push_back("launch");
        app.quit();
    });
    EXPECT_EQ(steps, std::vector<std::string>{"launch"});
    EXPECT_TRUE(w.platform->quit_requested);
    EXPECT_EQ(w.table->removals, 1);
    EXPECT_TRUE(w.app().windows().empty());
}

TEST(StartupTest, ShutdownWaitsAtMost100MsForTheQuitObservers) {
    struct Case {
        std::string label;
        std::function<Future<void>(glint::BackgroundExecutor)> observer;  // none: no observer
        std::chrono::nanoseconds waited;
        size_t timeouts;
    };
    const std::vector<Case> cases = {
        {"no observers", nullptr, 0ms, 0},
        {"one that is done at once", [](glint::BackgroundExecutor) { return done_now(); }, 0ms, 0},
        {"one that needs 30 ms", [](glint::BackgroundExecutor ex) { return after(ex, 30ms); }, 30ms,
         0},
        {"one that never finishes", [](glint::BackgroundExecutor) { return forever(); }, 100ms, 1},
    };
    for (const Case& c : cases) {
        auto capture = std::make_shared<base::log::CaptureLogger>();
        base::log::ScopedLogger scoped(capture);
        AppWorld w;
        glint::BackgroundExecutor executor = w.app().background_executor();
        std::optional<glint::Subscription> kept;
        if (c.observer) {
            w.app().update([&](App& app) {
                kept = app.on_app_quit([&, executor](App&) { return c.observer(executor); });
            });
        }
        base::MonoTime start = w.dispatcher->now();
        w.platform->quit_callback();
        EXPECT_EQ(w.dispatcher->now() - start, c.waited) << c.label;
        EXPECT_EQ(count_lines(*capture, "timed out waiting on app_will_quit"), c.timeouts)
            << c.label;
        EXPECT_FALSE(w.app().quitting()) << c.label;
    }
}

TEST(StartupTest, AnInactiveQuitObserverIsReleasedUncalled) {
    AppWorld w;
    auto token = std::make_shared<int>(0);
    bool called = false;
    // Registered outside an update: its activation waits for a flush that
    // has not come.
    glint::Subscription subscription = w.app().on_app_quit([&called, token](App&) {
        called = true;
        return done_now();
    });
    EXPECT_EQ(token.use_count(), 2);
    w.platform->quit_callback();
    EXPECT_FALSE(called);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(StartupTest, RestartRunsItsObserversAndTakesThePath) {
    AppWorld w;
    int kept_calls = 0;
    int dropped_calls = 0;
    w.app().update([&](App& app) {
        app.on_app_restart([&](App&) { return ++kept_calls, true; }).detach();
        app.on_app_restart([&](App&) { return ++dropped_calls, false; }).detach();
    });
    w.app().set_restart_path("/first");
    w.app().set_restart_path("/second");
    w.app().restart();
    ASSERT_TRUE(w.platform->restarted_with.has_value());
    EXPECT_EQ(*w.platform->restarted_with, std::filesystem::path("/second"));
    EXPECT_FALSE(w.app().restart_path().has_value());
    w.app().restart();
    EXPECT_EQ(*w.platform->restarted_with, std::nullopt);  // the program's own file
    EXPECT_EQ(kept_calls, 2);
    EXPECT_EQ(dropped_calls, 1);
}

TEST(StartupTest, AKeyboardLayoutChangeUpdatesTheAppAndTellsItsObservers) {
    AppWorld w;
    std::vector<std::string> seen;
    w.app()
        .on_keyboard_layout_change([&](App& app) {
            seen.push_back(app.keyboard_layout()->name());
            return seen.size() < 2;
        })
        .detach();
    w.platform->switch_keyboard_layout("de", "German");
    w.platform->switch_keyboard_layout("fr", "French");
    w.platform->switch_keyboard_layout("us", "English (US)");
    EXPECT_EQ(w.app().keyboard_layout()->id(), "us");
    EXPECT_EQ(seen, (std::vector<std::string>{"German", "French"}));

    w.application.reset();
    w.platform->switch_keyboard_layout("de", "German");  // nothing to reach
    EXPECT_EQ(seen.size(), 2u);
}

TEST(StartupTest, MenusAndOpenedLinksGoToThePlatform) {
    AppWorld w;
    {
        std::vector<glint::platform::app_menu::Menu> menus;
        std::string name = "Fi";
        name += "le";
        menus.push_back({name, {}});
        menus[0].items.push_back({glint::platform::app_menu::ActionItem{
            std::string("Ping"), std::make_unique<Ping>(), uint8_t{3}}});
        w.app().set_menus(std::move(menus));
    }
    auto kept = w.app().get_menus();
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].name, "File");
    const auto& item =
        std::get<glint::platform::app_menu::OwnedActionItem>((*kept)[0].items[0].value);
    EXPECT_EQ(item.name, "Ping");
    EXPECT_TRUE(item.action->partial_eq(Ping{}));
    EXPECT_EQ(item.standard_action, uint8_t{3});

    std::vector<std::string> opened;
    w.application->on_open_urls([&](std::vector<std::string> urls) { opened = std::move(urls); });
    w.platform->open_urls_callback({"brisel://a"});
    EXPECT_EQ(opened, std::vector<std::string>{"brisel://a"});
}

TEST(StartupDeathTest, CreatingTheAppOffTheMainThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::shared_ptr<glint::PoolDispatcher> dispatcher;
            std::thread other([&] { dispatcher = std::make_shared<glint::PoolDispatcher>(1); });
            other.join();
            auto platform = std::make_shared<glint::TestPlatform>(dispatcher);
            auto application = glint::Application::with_platform(platform);
        },
        "must construct App on main thread");
}

// --- the application-menu callbacks ----------------------------------------

TEST(AppMenuCallbacksTest, DependOnWhetherTheAppIsThereAndFree) {
    enum class State { Free, Busy, Gone };
    struct Case {
        State state;
        bool validated;
        int dispatched;
        bool input_cleared;
        size_t released_lines;
    };
    const std::vector<Case> cases = {
        {State::Free, true, 1, true, 0},
        {State::Busy, false, 0, false, 0},
        {State::Gone, false, 0, false, 1},
    };
    for (const Case& c : cases) {
        auto capture = std::make_shared<base::log::CaptureLogger>();
        base::log::ScopedLogger scoped(capture);
        AppWorld w;
        int dispatched = 0;
        w.app().on_action<Ping>([&](const Ping&, glint::DispatchPhase phase, App&) {
            dispatched += phase == glint::DispatchPhase::Capture;
        });
        glint_test::RecordingWindow& first = w.table->open(1);
        glint_test::RecordingWindow& second = w.table->open(2);
        first.pending_input = std::make_unique<glint::ValueBox<int>>(1);
        second.pending_input = std::make_unique<glint::ValueBox<int>>(2);
        bool first_cleared = false;
        bool second_cleared = false;

        bool validated = false;
        auto fire = [&] {
            validated = w.platform->validate_app_menu_command_callback(Ping{});
            w.platform->app_menu_action_callback(Ping{});
            w.platform->will_open_app_menu_callback();
            if (!w.application) return;
            first_cleared = !first.pending_input;
            second_cleared = !second.pending_input;
        };
        if (c.state == State::Busy) {
            w.application->cell().borrow_mut()->update([&](App&) { fire(); });
        } else if (c.state == State::Gone) {
            // The windows die with the App: the checks read them no more.
            w.application.reset();
            fire();
            first_cleared = second_cleared = false;
        } else {
            fire();
        }
        EXPECT_EQ(validated, c.validated);
        EXPECT_EQ(dispatched, c.dispatched);
        EXPECT_EQ(first_cleared && second_cleared, c.input_cleared);
        EXPECT_EQ(count_lines(*capture, "app was released"), c.released_lines);
    }
}

// --- small platform values ---------------------------------------------------

TEST(WindowBoundsTest, CenteredOnThePrimaryDisplay) {
    struct Case {
        std::optional<glint::Bounds> display;
        glint::Point origin;
    };
    const std::vector<Case> cases = {
        {glint::Bounds{{0, 0}, {1920, 1080}}, {560, 240}},
        {glint::Bounds{{1920, 0}, {1920, 1080}}, {2480, 240}},
        {std::nullopt, {0, 0}},
    };
    for (const Case& c : cases) {
        AppWorld w;
        if (c.display) {
            w.platform->display_list.push_back(
                std::make_shared<glint::TestDisplay>(glint::DisplayId{1}, *c.display));
        }
        glint::WindowBounds bounds = glint::WindowBounds::centered({800, 600}, w.app());
        auto* windowed = std::get_if<glint::WindowBounds::Windowed>(&bounds.value);
        ASSERT_NE(windowed, nullptr);
        EXPECT_EQ(windowed->bounds.origin, c.origin);
        EXPECT_EQ(windowed->bounds.size, (glint::Size{800, 600}));
    }
}

TEST(PlatformBackgroundExecutorTest, RunsWorkWithoutAnApp) {
    glint::BackgroundExecutor executor = glint::platform::background_executor();
    EXPECT_GE(executor.dispatcher()->now().time_since_epoch().count(), 0);
    EXPECT_EQ(executor.block_on(after(executor, 1ms)), std::monostate{});
}

TEST(ColorsTest, TheDefaultSetAsBytes) {
    glint::GlobalColors global;
    const glint::Colors& colors = *global.colors;
    const glint::Rgba all[] = {colors.text,      colors.selected_text, colors.background,
                               colors.disabled,  colors.selected,      colors.border,
                               colors.separator, colors.container};
    const uint32_t expected[] = {0x252525, 0xFFFFFF, 0xFFFFFF, 0xB0B0B0,
                                 0x2A63D9, 0xD9D9D9, 0xE6E6E6, 0xF4F5F5};
    for (size_t i = 0; i < 8; ++i) {
        auto byte = [](float v) { return static_cast<uint32_t>(v * 255.0f + 0.5f); };
        EXPECT_EQ(byte(all[i].r) << 16 | byte(all[i].g) << 8 | byte(all[i].b), expected[i]) << i;
        EXPECT_EQ(all[i].a, 1.0f);
    }
}

}  // namespace
