#include <gtest/gtest.h>

#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

// s1 holds t1 with p1 left of p4; s2 holds t2 with p2 alone; s3 holds t3
// with p3 alone.
struct MovesTest : VerbTest {
    MovesTest() {
        add_spaces({"one", "two", "three"});
        {
            auto ref = brain->plane();
            auto& s = ref.plane.session();
            EXPECT_TRUE(s.add_split("p1", layout::Dir::Right, 0.5f, session::testing::new_pane(s)));
            ref.plane.commit();
        }
        ok("session.subscribe");
        conn->clear();
    }
    std::string layout_of(const std::string& tab) {
        auto ref = brain->plane();
        const auto& tabs = ref.plane.session().tabs;
        const auto it = tabs.find(tab);
        return it == tabs.end() ? "-" : base::json::dump(it->second.layout.to_json());
    }
    std::string tab_of(const std::string& pane) {
        auto ref = brain->plane();
        return ref.plane.session().panes.at(pane).tab;
    }
    std::vector<std::string> tabs_of(const std::string& space) {
        auto ref = brain->plane();
        const auto* found = ref.plane.session().space(space);
        return found ? found->tabs : std::vector<std::string>{"-"};
    }
    std::string broken() {
        auto ref = brain->plane();
        return session::testing::broken_invariant(ref.plane.session());
    }
    double ratio_of(const std::string& tab) {
        auto ref = brain->plane();
        const auto tree = ref.plane.session().tabs.at(tab).layout.to_json();
        return tree.contains("ratio") ? tree["ratio"].get<double>() : -1.0;
    }
    // The ops of the one delta a change sent.
    Json one_delta() {
        const auto events = conn->events();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? Json::array() : events[0]["ops"];
    }
};

TEST_F(MovesTest, RefusalsLeaveTheSessionAsItWasAndSendNothing) {
    struct Case {
        std::string method;
        Json params;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        // join_tab
        {"pane.join_tab", Json{{"tab", "t2"}}, "bad_params", "pane is missing"},
        {"pane.join_tab", Json{{"pane", "p1"}}, "bad_params", "tab is missing"},
        {"pane.join_tab", Json{{"pane", "p1"}, {"tab", ""}, {"to_tab", "t2"}}, "bad_params",
         "tab is missing"},
        {"pane.join_tab", Json{{"pane", "p1"}, {"tab", "t2"}, {"split", "sideways"}}, "bad_params",
         "split is right or down"},
        {"pane.join_tab", Json{{"pane", "p9"}, {"tab", "t2"}}, "not_found", R"(no pane "p9" here)"},
        {"pane.join_tab", Json{{"pane", "p1"}, {"to_tab", "t9"}}, "not_found",
         R"(no tab "t9" here)"},
        {"pane.join_tab", Json{{"pane", "p2"}, {"tab_id", "t2"}}, "bad_params",
         "the pane is already the whole of that tab"},
        {"pane.join_tab", Json{{"pane", "p1"}, {"tab", "t2"}, {"of", "p3"}}, "bad_params",
         "p3 is not another pane of t2"},
        {"pane.join_tab", Json{{"pane", "p1"}, {"tab", "t1"}, {"of", "p1"}}, "bad_params",
         "p1 is not another pane of t1"},
        // move
        {"pane.move", Json{{"pane", "p1"}}, "bad_params", "space is missing"},
        {"pane.move", Json{{"pane", "p1"}, {"tab", ""}, {"space", ""}}, "bad_params",
         "space is missing"},
        {"pane.move", Json{{"space", "s2"}}, "bad_params", "pane is missing"},
        {"pane.move", Json{{"pane", "p2"}, {"to_space", "s2"}}, "bad_params",
         "the pane is already a tab of its own"},
        {"pane.move", Json{{"pane", "p1"}, {"tab", ""}, {"workspace_id", "s9"}}, "not_found",
         R"(no Space "s9" here)"},
        {"pane.move", Json{{"pane", "p9"}, {"space", "s1"}}, "not_found", R"(no pane "p9" here)"},
        {"pane.move", Json{{"pane", "p1"}, {"tab", "t2"}, {"split", "x"}}, "bad_params",
         "split is right or down"},
        // swap
        {"pane.swap", Json{{"with", "p2"}}, "bad_params", "pane is missing"},
        {"pane.swap", Json{{"pane", "p1"}}, "bad_params", "with or direction is missing"},
        {"pane.swap", Json{{"pane", "p1"}, {"with", ""}, {"dir", ""}}, "bad_params",
         "with or direction is missing"},
        {"pane.swap", Json{{"pane", "p1"}, {"direction", "sideways"}}, "bad_params",
         "direction is left, right, up or down"},
        {"pane.swap", Json{{"pane", "p1"}, {"direction", "north"}}, "bad_params",
         "no pane that way"},
        {"pane.swap", Json{{"pane", "p1"}, {"with", "p9"}}, "not_found", R"(no pane "p9" here)"},
        {"pane.swap", Json{{"pane", "p9"}, {"with", "p1"}}, "not_found", R"(no pane "p9" here)"},
        // break_out
        {"pane.break_out", Json::object(), "bad_params", "pane is missing"},
        {"pane.break_out", Json{{"pane", "p2"}}, "bad_params",
         "the pane is already a tab of its own"},
        {"pane.break_out", Json{{"pane", "p2"}, {"space", ""}, {"workspace_id", "s3"}},
         "bad_params", "the pane is already a tab of its own"},
        {"pane.break_out", Json{{"pane", "p1"}, {"space", "s9"}}, "not_found",
         R"(no Space "s9" here)"},
        {"pane.break_out", Json{{"pane", "p9"}}, "not_found", R"(no pane "p9" here)"},
        // focus, resize_split, layout
        {"pane.focus", Json{{"pane", ""}}, "bad_params", "pane is missing"},
        {"pane.focus", Json{{"pane_id", "p9"}}, "not_found", R"(no pane "p9" here)"},
        {"pane.resize_split", Json{{"direction", "left"}}, "bad_params", "pane is missing"},
        {"pane.resize_split", Json{{"pane", "p1"}}, "bad_params", "direction is missing"},
        {"pane.resize_split", Json{{"pane", "p1"}, {"direction", 3}, {"dir", ""}}, "bad_params",
         "direction is missing"},
        {"pane.resize_split", Json{{"pane", "p1"}, {"dir", "sideways"}}, "bad_params",
         "direction is left, right, up or down"},
        {"pane.resize_split", Json{{"pane", "p9"}, {"dir", "left"}}, "not_found",
         R"(no pane "p9" here)"},
        {"pane.layout", Json::object(), "bad_params", "pane is missing"},
        {"pane.layout", Json{{"tab", ""}}, "bad_params", "pane is missing"},
        {"pane.layout", Json{{"pane", "p9"}}, "not_found", R"(no pane "p9" here)"},
        {"pane.layout", Json{{"tab_id", "t9"}, {"pane", "p1"}}, "not_found", R"(no tab "t9" here)"},
        {"pane.layout", Json{{"tab", "a\"b"}}, "not_found", R"(no tab "a\"b" here)"},
    };
    const auto before = describe();
    for (const auto& c : cases) {
        auto error = refused(c.method, c.params);
        EXPECT_EQ(error.code, c.code) << c.method << " " << c.params;
        EXPECT_EQ(error.message, c.message) << c.method << " " << c.params;
        EXPECT_EQ(describe(), before) << c.method << " " << c.params;
    }
    EXPECT_TRUE(conn->events().empty());
}

TEST_F(MovesTest, JoinTabSplitsTheAnchorAndTakesTheOldTabAndSpaceAway) {
    // "UP" reads as a stacked split: the moving pane goes below its anchor,
    // the first other pane of the tab.
    const auto answer = ok("pane.join_tab", Json{{"pane", "p2"}, {"tab", "t1"}, {"split", "UP"}});
    EXPECT_EQ(answer["pane"]["pane_id"], "p2");
    EXPECT_EQ(tab_of("p2"), "t1");
    EXPECT_EQ(
        layout_of("t1"),
        R"({"split":"right","ratio":0.5,"first":{"split":"down","ratio":0.5,"first":{"pane":"p1"},)"
        R"("second":{"pane":"p2"}},"second":{"pane":"p4"}})");
    EXPECT_EQ(layout_of("t2"), "-");
    EXPECT_EQ(tabs_of("s2"), std::vector<std::string>{"-"});
    EXPECT_EQ(broken(), "");
    EXPECT_EQ(conn->events().size(), 1u);
}

TEST_F(MovesTest, JoinTabPlacesThePaneAsAsked) {
    struct Case {
        Json params;
        std::string t1;  // the layout afterwards
    };
    const std::vector<Case> cases = {
        // Into its own tab, next to the other pane: taken out and split in again.
        {Json{{"pane", "p1"}, {"tab", "t1"}},
         R"({"split":"right","ratio":0.5,"first":{"pane":"p4"},"second":{"pane":"p1"}})"},
        {Json{{"pane", "p3"}, {"tab_id", "t1"}, {"of", "p4"}, {"direction", "down"}},
         R"({"split":"right","ratio":0.5,"first":{"split":"down","ratio":0.5,"first":{"pane":"p4"},)"
         R"("second":{"pane":"p3"}},"second":{"pane":"p1"}})"},
    };
    // The cases run one after another on the same session.
    for (const auto& c : cases) {
        EXPECT_EQ(ok("pane.join_tab", c.params)["pane"]["tab_id"], "t1") << c.params;
        EXPECT_EQ(layout_of("t1"), c.t1) << c.params;
        EXPECT_EQ(broken(), "") << c.params;
    }
}

TEST_F(MovesTest, MoveGoesToANewTabOfTheSpaceOrJoinsANamedTab) {
    const auto answer =
        ok("pane.move", Json{{"pane", "p4"}, {"tab", ""}, {"space", "s2"}, {"label", "logs"}});
    const std::string tab = answer["tab"]["tab_id"];
    EXPECT_EQ(answer["tab"]["label"], "logs");
    EXPECT_EQ(tabs_of("s2"), (std::vector<std::string>{"t2", tab}));
    EXPECT_EQ(tab_of("p4"), tab);
    EXPECT_EQ(layout_of("t1"), R"({"pane":"p1"})");
    EXPECT_EQ(one_delta().size() > 0, true);

    // A non-empty tab makes it a join, answered as one.
    const auto joined = ok("pane.move", Json{{"pane", "p4"}, {"to_tab", "t3"}, {"space", "s9"}});
    EXPECT_TRUE(joined.contains("pane"));
    EXPECT_FALSE(joined.contains("tab"));
    EXPECT_EQ(tab_of("p4"), "t3");
    EXPECT_EQ(tabs_of("s2"), std::vector<std::string>{"t2"});
    EXPECT_EQ(broken(), "");
}

TEST_F(MovesTest, SwapTradesPlacesWithinATabAndAcrossTabs) {
    // With itself: nothing changes and no delta goes out.
    EXPECT_EQ(ok("pane.swap", Json{{"pane", "p1"}, {"with", "p1"}}), Json::object());
    EXPECT_TRUE(conn->events().empty());

    EXPECT_EQ(ok("pane.swap", Json{{"pane", "p1"}, {"direction", "EAST"}}), Json::object());
    EXPECT_EQ(layout_of("t1"),
              R"({"split":"right","ratio":0.5,"first":{"pane":"p4"},"second":{"pane":"p1"}})");
    EXPECT_EQ(one_delta().size() > 0, true);

    // Across two tabs each tab keeps its shape with the ids exchanged, and
    // each record names the other tab; "other" beats "dir".
    ok("pane.swap", Json{{"pane_id", "p1"}, {"other", "p2"}, {"dir", "left"}});
    EXPECT_EQ(layout_of("t1"),
              R"({"split":"right","ratio":0.5,"first":{"pane":"p4"},"second":{"pane":"p2"}})");
    EXPECT_EQ(layout_of("t2"), R"({"pane":"p1"})");
    EXPECT_EQ(tab_of("p1"), "t2");
    EXPECT_EQ(tab_of("p2"), "t1");
    EXPECT_EQ(broken(), "");
}

TEST_F(MovesTest, BreakOutGivesThePaneATabOfItsOwn) {
    struct Case {
        Json params;
        std::string space;                 // that gets the new tab
        std::optional<std::string> label;  // of the new tab; none: any
        std::vector<std::string> s2;       // s2's tabs afterwards
    };
    const std::vector<Case> cases = {
        // One pane of two: a new tab in its own Space. An empty "space" is
        // no Space; "workspace_id" is not consulted.
        {Json{{"pane", "p1"}, {"space", ""}, {"workspace_id", "s3"}, {"label", "mine"}},
         "s1",
         "mine",
         {"t2"}},
        // The only pane of a tab into another Space: the old tab and its
        // Space go away.
        {Json{{"pane", "p2"}, {"workspace_id", "s3"}, {"label", ""}}, "s3", std::nullopt, {"-"}},
    };
    for (const auto& c : cases) {
        const auto answer = ok("pane.break_out", c.params);
        const std::string pane = c.params.contains("pane") ? c.params["pane"] : "";
        ASSERT_TRUE(answer["tab"].is_object()) << c.params;
        const std::string tab = answer["tab"]["tab_id"];
        EXPECT_EQ(answer["pane"]["pane_id"], pane);
        EXPECT_EQ(answer["pane"]["tab_id"], tab);
        EXPECT_EQ(tabs_of(c.space).back(), tab) << c.params;
        if (c.label) EXPECT_EQ(answer["tab"]["label"], *c.label);
        EXPECT_EQ(layout_of(tab), R"({"pane":")" + pane + R"("})");
        EXPECT_EQ(tabs_of("s2"), c.s2) << c.params;
        EXPECT_EQ(broken(), "") << c.params;
    }
}

TEST_F(MovesTest, FocusHandsTheFocusOpToEveryCommit) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ok("pane.focus", Json{{"pane", "p4"}}), Json::object());
        const auto ops = one_delta();
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0], (Json{{"op", "focus_requested"}, {"pane_id", "p4"}}));
        conn->clear();
    }
}

TEST_F(MovesTest, ResizeSplitMovesTheNearestDivider) {
    struct Case {
        Json params;
        bool resized;
        double ratio;  // of t1's split afterwards, from 0.5
    };
    const std::vector<Case> cases = {
        {Json{{"pane", "p1"}, {"direction", "right"}}, true, 0.55},
        {Json{{"pane", "p4"}, {"direction", "WEST"}}, true, 0.45},
        {Json{{"pane", "p1"}, {"direction", "right"}, {"amount", "0.3"}}, true, 0.55},
        {Json{{"pane", "p1"}, {"dir", "right"}, {"amount", 0.2}}, true, 0.7},
        {Json{{"pane", "p1"}, {"dir", "right"}, {"amount", 1}}, true, 0.9},
        {Json{{"pane", "p4"}, {"dir", "west"}, {"amount", 1}}, true, 0.1},
        {Json{{"pane", "p1"}, {"dir", "right"}, {"amount", -0.25}}, true, 0.25},
        // Nothing on that side of the pane.
        {Json{{"pane", "p1"}, {"direction", "left"}}, false, 0.5},
        // No stacked split around the pane.
        {Json{{"pane", "p1"}, {"direction", "up"}}, false, 0.5},
        // The only pane of its tab: no divider at all.
        {Json{{"pane", "p2"}, {"direction", "left"}}, false, 0.5},
    };
    for (const auto& c : cases) {
        {
            auto ref = brain->plane();
            auto& tab = ref.plane.session().tabs.at("t1");
            tab.layout = layout::Node::split(layout::Dir::Right, 0.5f, layout::Node::pane("p1"),
                                             layout::Node::pane("p4"));
            ref.plane.commit();
        }
        EXPECT_EQ(ok("pane.resize_split", c.params), (Json{{"resized", c.resized}})) << c.params;
        EXPECT_NEAR(ratio_of("t1"), c.ratio, 1e-5) << c.params;
    }
}

TEST_F(MovesTest, LayoutAnswersTheTabOfTheNamedTabOrPane) {
    struct Case {
        Json params;
        std::string tab;
    };
    const std::vector<Case> cases = {
        {Json{{"pane", "p4"}}, "t1"},
        {Json{{"tab", "t2"}, {"pane", "p4"}}, "t2"},
        {Json{{"tab", ""}, {"tab_id", "t3"}, {"pane_id", "p4"}}, "t1"},
        {Json{{"tab_id", "t3"}}, "t3"},
    };
    for (const auto& c : cases) {
        const auto answer = ok("pane.layout", c.params);
        EXPECT_EQ(answer["layout"]["tab_id"], c.tab) << c.params;
        EXPECT_TRUE(answer["layout"].contains("workspace_id")) << c.params;
    }
    EXPECT_TRUE(conn->events().empty());
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
