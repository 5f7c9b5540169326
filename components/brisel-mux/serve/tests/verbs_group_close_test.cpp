#include <gtest/gtest.h>

#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

namespace kp = mux_proto::kp;

// s1 holds t1 with p1 beside p4 and a second tab t4 with p5; s2 holds t2
// with p2; s3 holds t3 with p3, asleep.
struct GroupCloseTest : VerbTest {
    GroupCloseTest() {
        add_spaces({"one", "two", "three"});
        {
            auto ref = brain->plane();
            auto& s = ref.plane.session();
            EXPECT_TRUE(s.add_split("p1", layout::Dir::Right, 0.5f, session::testing::new_pane(s)));
            EXPECT_TRUE(s.add_tab("s1", std::nullopt, session::testing::new_pane(s)));
            s.panes.at("p3").keeper = 0;
            empty_space = *s.add_space("empty", std::nullopt);
            ref.plane.commit();
        }
        ok("session.subscribe");
        conn->clear();
        sink->clear();
    }
    std::vector<std::pair<uint64_t, uint32_t>> closes() {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (const auto& c : sink->of<kp::Close>()) out.emplace_back(c.pane, c.grace_ms);
        return out;
    }
    std::string empty_space;
};

TEST_F(GroupCloseTest, RefusalsChangeNothingAndCloseNothing) {
    struct Case {
        std::string method;
        Json params;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"tab.close", Json::object(), "bad_params", "tab is missing"},
        {"tab.close", Json{{"tab", ""}, {"tab_id", "t1"}}, "bad_params", "tab is missing"},
        {"tab.close", Json{{"tab", 4}, {"tab_id", "t9"}}, "not_found", R"(no tab "t9" here)"},
        {"space.close", Json{{"space", nullptr}}, "bad_params", "space is missing"},
        {"space.close", Json{{"space", ""}, {"workspace_id", "s1"}}, "bad_params",
         "space is missing"},
        {"space.close", Json{{"workspace_id", "s\\9"}}, "not_found", R"(no Space "s\\9" here)"},
    };
    const auto before = describe();
    for (const auto& c : cases) {
        auto error = refused(c.method, c.params);
        EXPECT_EQ(error.code, c.code) << c.params;
        EXPECT_EQ(error.message, c.message) << c.params;
        EXPECT_EQ(describe(), before) << c.params;
    }
    EXPECT_TRUE(conn->events().empty());
    EXPECT_TRUE(sink->records().empty());
}

TEST_F(GroupCloseTest, TheGraceIsTakenOnlyWhenItFits32Bits) {
    struct Case {
        std::string method;
        Json params;  // the target is added
        uint32_t grace;
    };
    const std::vector<Case> cases = {
        {"tab.close", Json::object(), 500},
        {"tab.close", Json{{"grace_ms", 0}}, 0},
        {"tab.close", Json{{"grace_ms", 5000000000}}, 500},
        {"tab.close", Json{{"grace_ms", 4294967295}}, 4294967295u},
        {"space.close", Json{{"grace_ms", 4294967296}}, 500},
        {"space.close", Json{{"grace_ms", 1.5}}, 500},
        {"space.close", Json{{"grace_ms", -1}}, 500},
        {"space.close", Json{{"grace_ms", "10"}}, 500},
        {"space.close", Json{{"grace_ms", 7}}, 7},
    };
    for (const auto& c : cases) {
        // A fresh pane to close each time, in a Space of its own.
        std::string pane;
        uint64_t number = 0;
        std::string space;
        std::string tab;
        {
            auto ref = brain->plane();
            auto& s = ref.plane.session();
            space = *s.add_space("x", std::nullopt);
            auto rec = session::testing::new_pane(s);
            pane = rec.id;
            number = rec.keeper;
            tab = *s.add_tab(space, std::nullopt, std::move(rec));
            ref.plane.commit();
        }
        sink->clear();
        Json params = c.params;
        if (c.method == "tab.close") {
            params["tab_id"] = tab;
        } else {
            params["workspace_id"] = space;
        }
        EXPECT_EQ(ok(c.method, params), (Json{{"closed", {pane}}})) << c.params;
        EXPECT_EQ(closes(), (std::vector<std::pair<uint64_t, uint32_t>>{{number, c.grace}}))
            << c.method << " " << c.params;
    }
}

TEST_F(GroupCloseTest, TabCloseClosesItsPanesInLayoutOrderInOneDelta) {
    const auto p1 = brain->plane().plane.session().panes.at("p1").keeper;
    const auto p4 = brain->plane().plane.session().panes.at("p4").keeper;
    EXPECT_EQ(ok("tab.close", Json{{"tab", "t1"}}), (Json{{"closed", {"p1", "p4"}}}));
    EXPECT_EQ(closes(), (std::vector<std::pair<uint64_t, uint32_t>>{{p1, 500}, {p4, 500}}));
    EXPECT_EQ(conn->events().size(), 1u);
    EXPECT_EQ(brain->plane().plane.session().space("s1")->tabs, std::vector<std::string>{"t4"});
}

TEST_F(GroupCloseTest, TheLastTabTakesItsSpaceInOneDelta) {
    EXPECT_EQ(ok("tab.close", Json{{"tab", "t2"}}), (Json{{"closed", {"p2"}}}));
    const auto events = conn->events();
    ASSERT_EQ(events.size(), 1u);
    bool space_gone = false;
    for (const auto& op : events[0]["ops"]) {
        if (op["op"] == "workspace_removed" && op["workspace_id"] == "s2") space_gone = true;
    }
    EXPECT_TRUE(space_gone) << events[0];
    EXPECT_EQ(brain->plane().plane.session().space("s2"), nullptr);
}

TEST_F(GroupCloseTest, AnAsleepTabGoesWithoutAskingTheKeeper) {
    EXPECT_EQ(ok("tab.close", Json{{"tab", "t3"}}), (Json{{"closed", {"p3"}}}));
    EXPECT_TRUE(sink->records().empty());
    EXPECT_EQ(brain->plane().plane.session().space("s3"), nullptr);
}

TEST_F(GroupCloseTest, SpaceCloseClosesEveryTabOfTheSpace) {
    EXPECT_EQ(ok("space.close", Json{{"space", "s1"}}), (Json{{"closed", {"p1", "p4", "p5"}}}));
    EXPECT_EQ(closes().size(), 3u);
    EXPECT_EQ(conn->events().size(), 1u);
    // A Space without panes closes nothing.
    EXPECT_EQ(ok("space.close", Json{{"space", empty_space}}), (Json{{"closed", Json::array()}}));
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
