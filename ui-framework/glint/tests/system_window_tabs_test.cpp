#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glint/app.hpp"
#include "glint/system_window_tabs.hpp"
#include "glint/test_dispatcher.hpp"
#include "glint/test_window.hpp"

namespace glint_test {
struct Pane {};
}  // namespace glint_test

namespace {

using namespace std::chrono_literals;
using glint::App;
using glint::Application;
using glint::SystemWindowTab;
using glint::SystemWindowTabController;
using glint::WindowId;

// Four open test windows A to D on the test clock, no groups yet.
struct Tabs {
    std::shared_ptr<glint::TestDispatcher> dispatcher;
    std::map<char, glint::AnyWindowHandle> windows;
    std::vector<glint::Entity<glint_test::Pane>> roots;
    int notified = 0;
    glint::Subscription observing;

    Tabs(App& app, std::shared_ptr<glint::TestDispatcher> clock) : dispatcher(std::move(clock)) {
        for (char name : std::string("ABCD")) {
            roots.push_back(
                app.new_entity<glint_test::Pane>([](auto&) { return glint_test::Pane{}; }));
            windows[name] = glint::open_test_window(app, roots.back().as_any());
        }
        observing = app.observe_global<SystemWindowTabController>([this](App&) { ++notified; });
        app.update([](App&) {});
    }
    WindowId id(char name) { return windows.at(name).id; }
    SystemWindowTab tab(App& app, char name) {
        return SystemWindowTab::make(app, std::string(1, name), windows.at(name));
    }
    std::vector<SystemWindowTab> tabs(App& app, const std::string& names) {
        std::vector<SystemWindowTab> list;
        for (char name : names) list.push_back(tab(app, name));
        return list;
    }
    char name_of(WindowId id) {
        for (auto& [name, handle] : windows) {
            if (handle.id == id) return name;
        }
        return '?';
    }
    // "0:AB 1:C": each group's number and its tabs, in walking order.
    std::string groups(App& app) {
        std::string text;
        for (const auto& [number, list] : app.global<SystemWindowTabController>().groups()) {
            if (!text.empty()) text += ' ';
            text += std::to_string(number) + ':';
            for (const SystemWindowTab& tab : list) text += name_of(tab.id);
        }
        return text;
    }
    // Notifications the controller's observers heard, after a flush.
    int flushed_notifications(App& app) {
        app.update([](App&) {});
        return std::exchange(notified, 0);
    }
    size_t activations(App& app, char name) {
        return glint::test_window(app, id(name))->activations;
    }
};

struct TabCase {
    const char* name;
    std::function<void(Tabs&, App&)> run;
};

const TabCase kCases[] = {
    {"add_tab with an empty list or a list without the window changes nothing but notifies",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('A'), {});
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "BC"));
         EXPECT_EQ(t.groups(app), "");
         EXPECT_EQ(t.flushed_notifications(app), 1);
     }},
    {"add_tab joins the group holding exactly the others, in any order",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('B'), t.tabs(app, "BA"));
         EXPECT_EQ(t.groups(app), "0:BA");
         SystemWindowTabController::add_tab(app, t.id('C'), t.tabs(app, "ABC"));
         EXPECT_EQ(t.groups(app), "0:BAC");
     }},
    {"add_tab with no matching group makes one of the reported tabs in their order",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('D'), t.tabs(app, "D"));
         SystemWindowTabController::add_tab(app, t.id('C'), t.tabs(app, "CAB"));
         EXPECT_EQ(t.groups(app), "0:D 1:CAB");
     }},
    {"remove_tab of a group's only tab removes the group; of no tab answers none",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "A"));
         SystemWindowTabController::add_tab(app, t.id('C'), t.tabs(app, "BC"));
         auto removed = SystemWindowTabController::remove_tab(app, t.id('A'));
         ASSERT_TRUE(removed);
         EXPECT_EQ(removed->title, "A");
         EXPECT_EQ(t.groups(app), "1:BC");
         EXPECT_FALSE(SystemWindowTabController::remove_tab(app, t.id('D')));
         EXPECT_EQ(t.groups(app), "1:BC");
     }},
    {"update_tab_title with the same text writes nothing and notifies no one",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "A"));
         t.flushed_notifications(app);
         SystemWindowTabController::update_tab_title(app, t.id('A'), "A");
         EXPECT_EQ(t.flushed_notifications(app), 0);
         SystemWindowTabController::update_tab_title(app, t.id('A'), "renamed");
         EXPECT_EQ(t.flushed_notifications(app), 1);
         EXPECT_EQ((*app.global<SystemWindowTabController>().tabs(t.id('A')))[0].title, "renamed");
     }},
    {"update_tab_position moves within the group; its own index or past the end does nothing",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "ABCD"));
         SystemWindowTabController::update_tab_position(app, t.id('A'), 0);
         SystemWindowTabController::update_tab_position(app, t.id('A'), 4);
         EXPECT_EQ(t.groups(app), "0:ABCD");
         SystemWindowTabController::update_tab_position(app, t.id('A'), 2);
         EXPECT_EQ(t.groups(app), "0:BCAD");
     }},
    {"merge_all_windows gathers every tab into group 0, the window's own first",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('C'), t.tabs(app, "C"));
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "AB"));
         SystemWindowTabController::merge_all_windows(app, t.id('A'));
         EXPECT_EQ(t.groups(app), "0:ABC");
         SystemWindowTabController::merge_all_windows(app, t.id('D'));  // in no group
         EXPECT_EQ(t.groups(app), "0:ABC");
     }},
    {"move_tab_to_new_window numbers the new group one above the largest left",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "A"));
         SystemWindowTabController::add_tab(app, t.id('B'), t.tabs(app, "BC"));
         SystemWindowTabController::move_tab_to_new_window(app, t.id('A'));
         EXPECT_EQ(t.groups(app), "1:BC 2:A");
         SystemWindowTabController::move_tab_to_new_window(app, t.id('C'));
         EXPECT_EQ(t.groups(app), "1:B 2:A 3:C");
         SystemWindowTabController::remove_tab(app, t.id('B'));
         SystemWindowTabController::remove_tab(app, t.id('C'));
         SystemWindowTabController::move_tab_to_new_window(app, t.id('A'));
         EXPECT_EQ(t.groups(app), "0:A");
     }},
    {"select_next_tab wraps to the first; select_previous_tab to the last",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "ABC"));
         SystemWindowTabController::select_next_tab(app, t.id('C'));
         EXPECT_EQ(t.activations(app, 'A'), 1u);
         SystemWindowTabController::select_previous_tab(app, t.id('A'));
         EXPECT_EQ(t.activations(app, 'C'), 1u);
         SystemWindowTabController::select_next_tab(app, t.id('A'));
         EXPECT_EQ(t.activations(app, 'B'), 1u);
         SystemWindowTabController::select_next_tab(app, t.id('D'));  // in no group
     }},
    {"selecting the tab of a window that is gone is dropped silently",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "AB"));
         ASSERT_TRUE(
             app.update_window(t.id('B'), [](glint::Window& w, App&) { w.removed = true; }));
         SystemWindowTabController::select_next_tab(app, t.id('A'));
         EXPECT_EQ(t.groups(app), "0:AB");
         EXPECT_EQ(t.activations(app, 'A'), 0u);
     }},
    {"the next and previous group's window is its most recently active tab",
     [](Tabs& t, App& app) {
         SystemWindowTabController::add_tab(app, t.id('A'), t.tabs(app, "AB"));
         SystemWindowTabController::add_tab(app, t.id('C'), t.tabs(app, "CD"));
         t.dispatcher->advance_clock(1s);
         SystemWindowTabController::update_last_active(app, t.id('C'));
         EXPECT_EQ(SystemWindowTabController::get_next_tab_group_window(app, t.id('A'))->id,
                   t.id('C'));
         EXPECT_EQ(SystemWindowTabController::get_prev_tab_group_window(app, t.id('A'))->id,
                   t.id('C'));
         // Equal times: the later tab wins.
         EXPECT_EQ(SystemWindowTabController::get_next_tab_group_window(app, t.id('C'))->id,
                   t.id('B'));
         SystemWindowTabController::remove_tab(app, t.id('C'));
         SystemWindowTabController::remove_tab(app, t.id('D'));
         SystemWindowTabController::update_last_active(app, t.id('A'));
         EXPECT_EQ(SystemWindowTabController::get_next_tab_group_window(app, t.id('B'))->id,
                   t.id('A'));
         EXPECT_EQ(SystemWindowTabController::get_next_tab_group_window(app, t.id('D')), nullptr);
     }},
    {"the tab bar's visibility is filled once and then only set",
     [](Tabs&, App& app) {
         EXPECT_FALSE(app.global<SystemWindowTabController>().bar_visible());
         SystemWindowTabController::init_visible(app, true);
         SystemWindowTabController::init_visible(app, false);
         EXPECT_EQ(app.global<SystemWindowTabController>().bar_visible(), true);
         SystemWindowTabController::set_visible(app, false);
         EXPECT_EQ(app.global<SystemWindowTabController>().bar_visible(), false);
     }},
};

class SystemWindowTabsTest : public testing::TestWithParam<TabCase> {};

TEST_P(SystemWindowTabsTest, Case) {
    auto dispatcher = std::make_shared<glint::TestDispatcher>(5);
    Application application = Application::headless(dispatcher);
    auto app = application.cell().borrow_mut();
    Tabs tabs(*app, dispatcher);
    GetParam().run(tabs, *app);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemWindowTabsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TabCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(SystemWindowTabsTest, TabsAreEqualOnlyWithAllFourFields) {
    Application application = Application::headless();
    auto app = application.cell().borrow_mut();
    glint::AnyWindowHandle handle{WindowId{1, 1}, glint::TypeId::of<glint_test::Pane>()};
    SystemWindowTab a = SystemWindowTab::make(*app, "a", handle);
    SystemWindowTab b = a;
    EXPECT_EQ(a, b);
    b.title = "b";
    EXPECT_NE(a, b);
    b = a;
    b.last_active += 1ns;
    EXPECT_NE(a, b);
    EXPECT_EQ(glint::TypeId::name_of<SystemWindowTabController>(),
              "glint::app::SystemWindowTabController");
}

}  // namespace
