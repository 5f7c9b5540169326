#include <gtest/gtest.h>

#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

struct RenameTest : VerbTest {
    RenameTest() {
        add_spaces({"one", "two", "three", "four"});
        ok("session.subscribe");
        conn->clear();
    }
    std::optional<std::string> pane_label(const std::string& id) {
        auto ref = brain->plane();
        return ref.plane.session().panes.at(id).label;
    }
    std::string tab_label(const std::string& id) {
        auto ref = brain->plane();
        return ref.plane.session().tabs.at(id).label;
    }
    const session::Space space(const std::string& id) {
        auto ref = brain->plane();
        return *ref.plane.session().space(id);
    }
};

TEST_F(RenameTest, LabelsAreSetOrClearedByKind) {
    struct Case {
        std::string method;
        Json params;
        std::optional<std::string> label;  // read back after the call
    };
    const std::vector<Case> cases = {
        {"pane.rename", Json{{"pane", "p1"}, {"label", "build"}}, "build"},
        {"pane.rename", Json{{"pane_id", "p1"}}, std::nullopt},
        {"pane.rename", Json{{"pane", "p1"}, {"label", "x"}}, "x"},
        {"pane.rename", Json{{"pane", "p1"}, {"label", ""}}, std::nullopt},
        {"pane.rename", Json{{"pane", "p1"}, {"label", "y"}}, "y"},
        {"pane.rename", Json{{"pane", "p1"}, {"label", 5}}, std::nullopt},
        // A number under "pane" falls through to "pane_id".
        {"pane.rename", Json{{"pane", 1}, {"pane_id", "p1"}, {"label", "z"}}, "z"},
        {"tab.rename", Json{{"tab", "t1"}, {"label", "logs"}}, "logs"},
        {"tab.rename", Json{{"tab_id", "t1"}, {"label", nullptr}}, ""},
        {"space.rename", Json{{"workspace_id", "s1"}, {"label", "web"}}, "web"},
        {"space.rename", Json{{"space", "s1"}}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok(c.method, c.params), Json::object()) << c.params;
        std::optional<std::string> now;
        if (c.method == "pane.rename") now = pane_label("p1");
        if (c.method == "tab.rename") now = tab_label("t1");
        if (c.method == "space.rename") now = space("s1").label;
        EXPECT_EQ(now, c.label) << c.params;
    }
}

TEST_F(RenameTest, ASpaceRenamedIsNamedByHand) {
    ASSERT_EQ(space("s2").named, session::Named::Hand);
    {
        auto ref = brain->plane();
        ref.plane.session().space_mut("s2")->named = session::Named::Rule;
    }
    ok("space.rename", Json{{"space", "s2"}, {"label", "2"}});
    EXPECT_EQ(space("s2").named, session::Named::Hand);
}

TEST_F(RenameTest, ARenameSendsOneDeltaAndNoneWhenNothingChanges) {
    ok("tab.rename", Json{{"tab", "t2"}, {"label", "logs"}});
    auto events = conn->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["ops"].size(), 1u);
    EXPECT_EQ(events[0]["ops"][0]["op"], "tab_changed");
    EXPECT_EQ(events[0]["ops"][0]["tab_id"], "t2");

    conn->clear();
    EXPECT_EQ(ok("tab.rename", Json{{"tab", "t2"}, {"label", "logs"}}), Json::object());
    ok("pane.rename", Json{{"pane", "p2"}});
    EXPECT_TRUE(conn->events().empty());
}

TEST_F(RenameTest, RefusalsLeaveTheSessionAsItWas) {
    struct Case {
        std::string method;
        Json params;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"pane.rename", Json{{"pane", ""}, {"pane_id", "p1"}}, "bad_params", "pane is missing"},
        {"pane.rename", Json{{"label", "x"}}, "bad_params", "pane is missing"},
        {"tab.rename", Json{{"tab", 3}}, "bad_params", "tab is missing"},
        {"space.rename", Json::object(), "bad_params", "space is missing"},
        {"pane.rename", Json{{"pane", "p9"}}, "not_found", R"(no pane "p9" here)"},
        {"tab.rename", Json{{"tab", "t9"}, {"label", "x"}}, "not_found", R"(no tab "t9" here)"},
        {"space.rename", Json{{"space", "s9"}}, "not_found", R"(no Space "s9" here)"},
        {"space.reorder", Json::object(), "bad_params", "order is missing"},
        {"space.reorder", Json{{"order", nullptr}}, "bad_params", "order is missing"},
        {"space.reorder", Json{{"order", "s1"}}, "bad_params", "order is a list of strings"},
        {"space.reorder", Json{{"order", {"s1", 2}}}, "bad_params", "order is a list of strings"},
    };
    const auto before = describe();
    for (const auto& c : cases) {
        auto error = refused(c.method, c.params);
        EXPECT_EQ(error.code, c.code) << c.params;
        EXPECT_EQ(error.message, c.message) << c.params;
        EXPECT_EQ(describe(), before) << c.params;
    }
    EXPECT_TRUE(conn->events().empty());
}

TEST_F(RenameTest, ReorderIsAStableSortByFirstPlace) {
    using Ids = std::vector<std::string>;
    struct Case {
        Ids order;
        Ids after;
    };
    const std::vector<Case> cases = {
        {{}, {"s1", "s2", "s3", "s4"}},
        {{"s3", "s1"}, {"s3", "s1", "s2", "s4"}},
        {{"s2", "s2", "s9"}, {"s2", "s3", "s1", "s4"}},
        {{"s4", "s3", "s2", "s1"}, {"s4", "s3", "s2", "s1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok("space.reorder", Json{{"order", c.order}}), Json::object());
        EXPECT_EQ(space_ids(), c.after);
    }
}

TEST_F(RenameTest, AReorderThatChangesTheOrderSendsItsDelta) {
    ok("space.reorder", Json{{"order", Json::array()}});
    EXPECT_TRUE(conn->events().empty());
    ok("space.reorder", Json{{"order", {"s3", "s1"}}});
    auto events = conn->events();
    ASSERT_EQ(events.size(), 1u);
    // The Spaces' numbers follow their places; the new order comes last.
    EXPECT_EQ(events[0]["ops"].back(),
              (Json{{"op", "workspaces_reordered"}, {"order", {"s3", "s1", "s2", "s4"}}}));
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
