#include <gtest/gtest.h>

#include "brisel_mux/serve/verbs/numbers.hpp"
#include "brisel_mux/serve/verbs/watch_folders.hpp"
#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

using LookupTest = VerbTest;

TEST_F(LookupTest, PaneIdsAndKeeperNumbersTranslate) {
    add_spaces({"one", "two"});
    {
        auto ref = brain->plane();
        auto& p2 = ref.plane.session().panes.at("p2");
        p2.keeper = 0;  // asleep
        p2.dormant = true;
    }
    EXPECT_EQ(pane_id_of(*brain, 1), "p1");
    EXPECT_EQ(pane_id_of(*brain, 2), std::nullopt);
    EXPECT_EQ(pane_id_of(*brain, 0), std::nullopt);
    EXPECT_EQ(keeper_number(*brain, "p1"), 1u);
    EXPECT_EQ(keeper_number(*brain, "p2"), std::nullopt);
    EXPECT_EQ(keeper_number(*brain, "p9"), std::nullopt);
}

TEST_F(LookupTest, LivePanesAreFoundOnlyWhileTheirProgramRuns) {
    add_spaces({"one", "two", "three"});
    {
        auto ref = brain->plane();
        auto& p2 = ref.plane.session().panes.at("p2");
        p2.keeper = 0;  // asleep
        p2.dormant = true;
    }
    // p3 names keeper number 3, which no running pane has.
    brain->start_pane(1, pane::Wire(80, 24, true, clock.now()), actor::StartSized{80, 24}, false);
    struct Case {
        const char* name;
        base::json::Json params;
        std::string code;  // empty: found
        std::string message;
    };
    const Case cases[] = {
        {"running", {{"pane", "p1"}}, "", ""},
        {"by pane_id", {{"pane", 1}, {"pane_id", "p1"}}, "", ""},
        {"asleep", {{"pane", "p2"}}, "failed", "p2 is asleep: its program is not running"},
        {"no running pane", {{"pane", "p3"}}, "not_found", "no pane \"p3\" here"},
        {"unknown", {{"pane", "p9"}}, "not_found", "no pane \"p9\" here"},
        {"missing", base::json::Json::object(), "bad_params", "pane is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = verbs::live_pane(*brain, c.params);
        if (c.code.empty()) {
            ASSERT_TRUE(found);
            EXPECT_EQ((*found)->id(), 1u);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().code, c.code);
            EXPECT_EQ(found.error().message, c.message);
        }
    }
}

TEST(WatchFoldersTest, FactsDecideEachPanesFolder) {
    session::Session s(session::IdBook::in_memory("uuid"));
    auto space = s.add_space("one", std::string("/work/one")).value();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(s.add_tab(space, std::nullopt, session::testing::new_pane(s)));
    }
    const std::map<std::string, base::json::Json> facts = {
        {"p2", base::json::Json{{"read", false}, {"checkout_path", "/repo"}}},
        {"p3", base::json::Json{{"read", false}, {"checkout_path", 7}}},
        {"p4", base::json::Json{{"read", true}, {"checkout_path", "/repo"}}},
        {"p5", base::json::Json{{"checkout_path", "/repo"}}},
        {"p6", base::json::Json{{"read", "false"}}},
    };
    auto out = watch_folders(s, [&](const session::PaneRec& rec) -> const base::json::Json* {
        auto it = facts.find(rec.id);
        return it == facts.end() ? nullptr : &it->second;
    });
    using Row = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(out, (std::vector<Row>{{"p1", "/work/one"}, {"p2", "/repo"}, {"p3", std::nullopt}}));

    // A Space with no folder gives none.
    session::Session bare(session::IdBook::in_memory("uuid"));
    auto other = bare.add_space("two", std::nullopt).value();
    ASSERT_TRUE(bare.add_tab(other, std::nullopt, session::testing::new_pane(bare)));
    EXPECT_EQ(watch_folders(bare, nullptr), (std::vector<Row>{{"p1", std::nullopt}}));
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
