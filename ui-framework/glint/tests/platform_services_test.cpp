#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "glint/app.hpp"
#include "glint/test_platform.hpp"
#include "glint/window.hpp"

namespace {

using glint::App;
using glint::PlatformCall;
using glint::TestPlatform;
namespace menu = glint::platform::app_menu;

struct Fixture {
    std::shared_ptr<TestPlatform> platform = std::make_shared<TestPlatform>();
    glint::Application application = glint::Application::with_platform(platform);
};

template <class T>
T take(glint::OneshotReceiver<base::Result<T>> receiver) {
    auto value = receiver.try_take();
    EXPECT_TRUE(value.has_value());
    EXPECT_TRUE(value->has_value());
    return std::move(**value);
}

TEST(PlatformServicesTest, EachForwardingOperationReachesThePlatformWithWhatItPassed) {
    Fixture f;
    auto app = f.application.cell().borrow_mut();
    struct Case {
        std::function<void(App&)> call;
        PlatformCall expected;
    };
    const std::vector<Case> cases = {
        {[](App& a) { a.write_to_clipboard(glint::platform::ClipboardItem::new_string("hi")); },
         {"write_to_clipboard", {"hi"}}},
        {[](App& a) { (void)a.read_from_clipboard(); }, {"read_from_clipboard", {}}},
        {[](App& a) {
             (void)a.write_credentials("https://h", "me", {1, 2, 3});
         },
         {"write_credentials", {"https://h", "me", "3 bytes"}}},
        {[](App& a) { (void)a.read_credentials("https://h"); },
         {"read_credentials", {"https://h"}}},
        {[](App& a) { (void)a.delete_credentials("https://h"); },
         {"delete_credentials", {"https://h"}}},
        {[](App& a) { a.open_url("https://example.org"); }, {"open_url", {"https://example.org"}}},
        {[](App& a) { (void)a.register_url_scheme("brisel"); },
         {"register_url_scheme", {"brisel"}}},
        {[](App& a) { a.reveal_path("/tmp/a b"); }, {"reveal_path", {"/tmp/a b"}}},
        {[](App& a) { a.open_with_system("/tmp/x.png"); }, {"open_with_system", {"/tmp/x.png"}}},
        {[](App& a) {
             (void)a.prompt_for_paths({true, true, false, "Open"});
         },
         {"prompt_for_paths", {"true", "true", "false", "Open"}}},
        {[](App& a) { (void)a.prompt_for_new_path("/home", "new.txt"); },
         {"prompt_for_new_path", {"/home", "new.txt"}}},
        {[](App& a) { a.set_dock_menu({}); }, {"set_dock_menu", {"0", "0"}}},
        {[](App& a) { a.perform_dock_menu_action(4); }, {"perform_dock_menu_action", {"4"}}},
        {[](App& a) {
             (void)a.update_jump_list({}, {{"/a"}, {"/b"}});
         },
         {"update_jump_list", {"0", "2"}}},
        {[](App& a) { a.add_recent_document("/doc"); }, {"add_recent_document", {"/doc"}}},
        {[](App& a) { a.hide(); }, {"hide", {}}},
        {[](App& a) { a.hide_other_apps(); }, {"hide_other_apps", {}}},
        {[](App& a) { a.unhide_other_apps(); }, {"unhide_other_apps", {}}},
        {[](App& a) { a.activate(true); }, {"activate", {"true"}}},
        {[](App& a) { (void)a.screen_capture_sources(); }, {"screen_capture_sources", {}}},
    };
    for (const Case& c : cases) {
        f.platform->calls.clear();
        c.call(*app);
        ASSERT_EQ(f.platform->calls.size(), 1u) << c.expected.operation;
        EXPECT_EQ(f.platform->calls[0], c.expected);
    }
}

TEST(PlatformServicesTest, AnswersComeFromThePlatformsState) {
    Fixture f;
    auto display = std::make_shared<glint::TestDisplay>(glint::DisplayId{7},
                                                        glint::Bounds{{0, 0}, {1920, 1080}});
    f.platform->display_list = {display};
    f.platform->appearance = glint::WindowAppearance::Dark;
    f.platform->auto_hide_scrollbars = true;
    f.platform->next_paths = std::vector<std::filesystem::path>{"/picked"};
    auto app = f.application.cell().borrow_mut();

    app->write_to_clipboard(glint::platform::ClipboardItem::new_string("copied"));
    EXPECT_EQ(app->read_from_clipboard()->text(), "copied");
    (void)take(app->write_credentials("https://h", "me", {1, 2}));
    EXPECT_EQ(take(app->read_credentials("https://h")), (glint::Credentials{"me", {1, 2}}));
    (void)take(app->delete_credentials("https://h"));
    EXPECT_EQ(take(app->read_credentials("https://h")), std::nullopt);

    EXPECT_EQ(app->find_display(glint::DisplayId{7}), display);
    EXPECT_EQ(app->find_display(glint::DisplayId{8}), nullptr) << "no display has that id";
    EXPECT_EQ(app->primary_display(), display);
    EXPECT_EQ(app->window_appearance(), glint::WindowAppearance::Dark);
    EXPECT_TRUE(app->should_auto_hide_scrollbars());
    EXPECT_EQ(take(app->prompt_for_paths({})),
              std::optional<std::vector<std::filesystem::path>>({"/picked"}));
    EXPECT_EQ(take(app->prompt_for_new_path("/", std::nullopt)), std::nullopt) << "cancelled";
    EXPECT_FALSE(app->path_for_auxiliary_executable("helper").has_value());
    EXPECT_EQ(app->http_client()->type_name(), "glint::app::NullHttpClient");
}

TEST(PlatformServicesTest, StoppingOrRestylingADragRefreshesOnlyWhileOneIsInProgress) {
    Fixture f;
    auto app = f.application.cell().borrow_mut();
    glint::Window window(glint::AnyWindowHandle{{1, 1}, glint::TypeId::of<int>()});
    auto settle = [&] {
        window.refreshing = false;
        window.invalidator->borrow_mut()->dirty = false;
    };
    settle();

    EXPECT_FALSE(app->set_active_drag_cursor_style(glint::platform::CursorStyle::DragCopy, window));
    EXPECT_FALSE(app->stop_active_drag(window));
    EXPECT_FALSE(window.refreshing) << "no drag: the window's refresh state is left alone";

    app->start_drag(App::Drag{});
    EXPECT_TRUE(app->set_active_drag_cursor_style(glint::platform::CursorStyle::DragCopy, window));
    EXPECT_EQ(app->active_drag()->cursor_style, glint::platform::CursorStyle::DragCopy);
    EXPECT_TRUE(window.refreshing);
    settle();
    EXPECT_TRUE(app->stop_active_drag(window));
    EXPECT_TRUE(window.refreshing && window.invalidator->borrow()->dirty);
    EXPECT_FALSE(app->stop_active_drag(window)) << "the second stop finds no drag";

    // During a draw a refresh does nothing.
    settle();
    app->start_drag(App::Drag{});
    window.invalidator->borrow_mut()->draw_phase = 1;
    EXPECT_TRUE(app->stop_active_drag(window));
    EXPECT_FALSE(window.refreshing);
}

TEST(PlatformServicesTest, ResettingThePromptBuilderGoesBackToTheDefault) {
    Fixture f;
    auto app = f.application.cell().borrow_mut();
    app->reset_prompt_builder();
    EXPECT_FALSE(app->has_custom_prompt_builder()) << "the default stays set";
    app->set_prompt_builder(
        [](glint::Window&, App&) { return std::unique_ptr<glint::AnyValue>(); });
    EXPECT_TRUE(app->has_custom_prompt_builder());
    app->reset_prompt_builder();
    EXPECT_FALSE(app->has_custom_prompt_builder());
}

TEST(TestPlatformTest, KeepsMenusAsOwnedCopiesAndReportsLayoutChanges) {
    TestPlatform platform;
    glint::Keymap keymap;
    std::vector<menu::Menu> menus;
    menus.push_back(menu::Menu{"Edit", {}});
    menus[0].items.push_back(menu::MenuItem{menu::Separator{}});
    platform.set_menus(std::move(menus), keymap);
    auto kept = platform.get_menus();
    ASSERT_TRUE(kept && kept->size() == 1);
    EXPECT_EQ((*kept)[0].name, "Edit");
    EXPECT_EQ((*kept)[0].items.size(), 1u);

    int changes = 0;
    platform.on_keyboard_layout_change([&] { ++changes; });
    platform.switch_keyboard_layout("de", "German");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(platform.keyboard_layout()->name(), "German");

    auto opened = platform.open_window(glint::AnyWindowHandle{}, {});
    EXPECT_FALSE(opened.has_value()) << "no test window yet";
    platform.restart("/opt/app $HOME");
    EXPECT_EQ(platform.restarted_with, std::optional<std::filesystem::path>("/opt/app $HOME"));
}

TEST(PlatformServicesDeathTest, LendingTheKeymapWhileItIsBorrowedExclusivelyStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Fixture f;
            auto app = f.application.cell().borrow_mut();
            auto keymap = app->keymap();
            auto held = keymap->borrow_mut();
            app->set_dock_menu({});
        },
        "already mutably borrowed");
}

}  // namespace
