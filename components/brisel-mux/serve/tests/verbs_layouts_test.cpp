// Splitting, applying and exporting layouts, and restarting a pane's
// program, over a brain whose keeper answers the start probe.
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "brisel_mux/serve/verbs/close.hpp"
#include "brisel_mux/serve/verbs/create.hpp"
#include "brisel_mux/serve/verbs/layouts.hpp"
#include "brisel_mux/serve/verbs/restart.hpp"
#include "test_support/temp_dir.hpp"
#include "verbs_keeper_fixture.hpp"

namespace brisel_mux::serve::verbs {
namespace {

using namespace keeper_fixture;
namespace kp = mux_proto::kp;
using Json = base::json::Json;
using Error = std::pair<std::string, std::string>;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

struct LayoutsTest : VerbsTest {
    // A Space whose one pane runs `cat` at `cols` by `rows`; its pane id.
    std::string open_pane(uint16_t cols = 80, uint16_t rows = 25, const std::string& extra = "") {
        const uint64_t id = ++next;
        space_create(brain,
                     job(id, "space.create",
                         Json::parse(fmt::format(R"({{"argv": ["cat"], "cols": {}, "rows": {}{}}})",
                                                 cols, rows, extra))));
        return result(id)["root_pane"]["pane_id"].get<std::string>();
    }
    uint64_t split(Json params) {
        const uint64_t id = ++next;
        pane_split(brain, job(id, "pane.split", std::move(params)));
        return id;
    }
    uint64_t apply(Json params) {
        const uint64_t id = ++next;
        layout_apply(brain, job(id, "layout.apply", std::move(params)));
        return id;
    }
    uint64_t restart(Json params) {
        const uint64_t id = ++next;
        pane_restart(brain, job(id, "pane.restart", std::move(params)));
        return id;
    }
    const session::PaneRec* rec(const std::string& pane) {
        auto& panes = brain->plane().plane.session().panes;
        auto it = panes.find(pane);
        return it == panes.end() ? nullptr : &it->second;
    }
    Json exported(const std::string& pane) {
        auto out = layout_export(*brain, Json{{"pane", pane}});
        EXPECT_TRUE(std::holds_alternative<Json>(out));
        return std::holds_alternative<Json>(out) ? std::get<Json>(out)["layout"] : Json();
    }

    uint64_t next = 100;
};

// --- Split ---

TEST(SplitSize, TheNewPaneTakesTheRestOfTheSplitPane) {
    struct Case {
        uint16_t cols, rows;
        layout::Dir dir;
        float ratio;
        std::pair<uint16_t, uint16_t> size;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {81, 30, layout::Dir::Right, 0.5f, {40, 30}},
        {81, 30, layout::Dir::Down, 0.5f, {81, 15}},
        {100, 30, layout::Dir::Right, 0.95f, {10, 30}},  // clamped to 0.9
        {100, 30, layout::Dir::Right, 0.01f, {90, 30}},  // clamped to 0.1
        {100, 30, layout::Dir::Right, nan, {50, 30}},
        {3, 1, layout::Dir::Down, 0.5f, {3, 1}},   // at least one row
        {3, 1, layout::Dir::Right, 0.9f, {2, 1}},  // at least two columns
        {1, 0, layout::Dir::Down, 0.5f, {2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_size(c.cols, c.rows, c.dir, c.ratio), c.size)
            << c.cols << "x" << c.rows << " " << c.ratio;
    }
}

TEST_F(LayoutsTest, SplitSizesTheNewPaneFromTheSplitOneAndAnswersPeer) {
    struct Case {
        std::string params;  // besides "of"
        uint16_t cols, rows;
    };
    const Case cases[] = {
        {R"({"argv": ["cat"]})", 40, 30},
        {R"({"argv": ["cat"], "dir": "Down"})", 81, 15},
        {R"({"argv": ["cat"], "direction": "v", "ratio": 0.5})", 81, 15},
        {R"({"argv": ["cat"], "dir": ""})", 40, 30},
        {R"({"argv": ["cat"], "cols": "x"})", 80, 25},  // any size key turns sizing off
        {R"({"argv": ["cat"], "rows": 12})", 80, 12},
    };
    for (const auto& c : cases) {
        const std::string anchor = open_pane(81, 30);
        Json params = Json::parse(c.params);
        params["of"] = anchor;
        const uint64_t id = split(params);
        const Json answer = result(id);
        ASSERT_TRUE(answer.is_object()) << c.params;
        EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"pane", "peer"})) << c.params;
        const std::string pane = answer["pane"]["pane_id"].get<std::string>();
        EXPECT_EQ(answer["peer"]["pane"], pane);
        const auto spawn = sink->of<kp::Spawn>().back();
        EXPECT_EQ((std::pair(spawn.cols, spawn.rows)), (std::pair(c.cols, c.rows))) << c.params;
        ASSERT_TRUE(rec(pane));
        EXPECT_EQ(rec(pane)->tab, rec(anchor)->tab);
    }
}

TEST_F(LayoutsTest, SplitRefusalsLeaveTheSessionAsItWas) {
    const std::string anchor = open_pane();
    struct Case {
        Json params;
        Error error;
    };
    const Case cases[] = {
        {Json::object(), {"bad_params", "of is missing"}},
        {Json{{"of", ""}, {"pane", anchor}}, {"bad_params", "of is missing"}},
        {Json{{"of", anchor}, {"dir", "diagonal"}}, {"bad_params", "dir is right or down"}},
        {Json{{"of", "p99"}}, {"not_found", "no pane \"p99\" here"}},
        {Json{{"of", anchor}, {"argv", Json::array()}}, {"bad_params", "argv is empty"}},
        {Json{{"pane_id", anchor}, {"argv", {"missing"}}}, {"not_started", ""}},
    };
    const size_t panes = pane_count();
    for (const auto& c : cases) {
        const auto [code, message] = error(split(c.params));
        EXPECT_EQ(code, c.error.first) << c.params.dump();
        if (!c.error.second.empty()) EXPECT_EQ(message, c.error.second);
        EXPECT_EQ(pane_count(), panes) << c.params.dump();
    }
}

TEST_F(LayoutsTest, SplitOfAPaneWhoseFolderIsGoneNamesItInsteadOf) {
    test_support::TempDir dir;
    const std::string gone = (dir.path() / "gone").string();
    std::filesystem::create_directory(gone);
    const std::string anchor = open_pane(80, 25, R"(, "cwd": ")" + gone + "\"");
    std::filesystem::remove(gone);
    const Json answer = result(split(Json{{"of", anchor}, {"argv", {"cat"}}, {"focus", true}}));
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"pane", "peer", "instead_of"}));
    EXPECT_EQ(answer["instead_of"], gone);
    EXPECT_EQ(sink->of<kp::Spawn>().back().cwd, dir.path().string());
    const Json last = client->deltas().back();
    EXPECT_EQ(last["ops"].back()["op"], "focus_requested");
}

// --- Layouts ---

Json three_leaves(const std::string& second_program = "cat",
                  const std::string& first_program = "cat") {
    return Json{{"type", "split"},
                {"direction", "right"},
                {"ratio", 0.3},
                {"first", {{"type", "pane"}, {"label", "one"}, {"argv", {first_program}}}},
                {"second",
                 {{"type", "split"},
                  {"direction", "down"},
                  {"first", {{"type", "pane"}, {"argv", {second_program}}}},
                  {"second", {{"type", "pane"}, {"label", "three"}, {"argv", {"cat"}}}}}}};
}

TEST_F(LayoutsTest, ApplyMakesThePanesInLeafOrderInOneDeltaAndFocusesTheFirst) {
    const uint64_t first = brain->plane().plane.session().ids.next_of(session::IdKind::Spawn);
    const size_t deltas = client->deltas().size();
    const Json answer = result(apply(Json{
        {"root", three_leaves()}, {"focus", true}, {"tab_label", "work"}, {"label", "other"}}));
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(keys_of(answer),
              (std::vector<std::string>{"workspace_id", "tab_id", "pane_id", "layout", "failed"}));
    const auto id = [&](uint64_t n) { return "p" + std::to_string(first + n); };
    EXPECT_EQ(answer["pane_id"], id(0));
    EXPECT_EQ(answer["failed"], Json::array());
    const Json& layout = answer["layout"];
    EXPECT_EQ(layout["tab_label"], "work");
    EXPECT_EQ(layout["zoomed"], false);
    EXPECT_EQ(layout["focused_pane_id"], id(0));
    EXPECT_EQ(layout["root"]["ratio"], static_cast<double>(0.3f));
    EXPECT_EQ(layout["root"]["first"]["pane_id"], id(0));
    EXPECT_EQ(layout["root"]["first"]["label"], "one");
    EXPECT_EQ(layout["root"]["second"]["first"]["pane_id"], id(1));
    EXPECT_EQ(layout["root"]["second"]["second"]["pane_id"], id(2));
    const auto spawns = sink->of<kp::Spawn>();
    ASSERT_EQ(spawns.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spawns[i].pane, first + i);
        EXPECT_EQ(std::pair(spawns[i].cols, spawns[i].rows), (std::pair<uint16_t, uint16_t>(80, 25)));
    }
    const auto all = client->deltas();
    ASSERT_EQ(all.size(), deltas + 1);
    EXPECT_EQ(all.back()["ops"].back(), focus_requested_op(id(0)));
    auto ref = brain->plane();
    EXPECT_EQ(ref.plane.session().space(answer["workspace_id"].get<std::string>())->label, "work");
}

TEST_F(LayoutsTest, ApplyAnswersThePanesThatStartedAndListsTheOthers) {
    struct Case {
        std::string first, second;
        size_t pane_id;  // index of the answered pane
        std::vector<size_t> failed;
    };
    const Case cases[] = {
        {"cat", "missing", 0, {1}},
        {"missing", "cat", 1, {0}},
    };
    for (const auto& c : cases) {
        const uint64_t first = brain->plane().plane.session().ids.next_of(session::IdKind::Spawn);
        const auto id = [&](uint64_t n) { return "p" + std::to_string(first + n); };
        const Json answer = result(apply(Json{{"root", three_leaves(c.second, c.first)}}));
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer["pane_id"], id(c.pane_id));
        ASSERT_EQ(answer["failed"].size(), c.failed.size());
        EXPECT_EQ(answer["failed"][0]["pane_id"], id(c.failed[0]));
        const std::string layout = answer["layout"].dump();
        EXPECT_EQ(layout.find("\"" + id(c.failed[0]) + "\""), std::string::npos) << layout;
        EXPECT_FALSE(rec(id(c.failed[0])));
    }
}

TEST_F(LayoutsTest, ApplyWithEveryPaneFailingIsNotStartedAndLeavesNothing) {
    Json root = three_leaves("missing", "missing");
    root["second"]["second"]["argv"] = Json::array({"missing"});
    const auto [code, message] = error(apply(Json{{"root", root}}));
    EXPECT_EQ(code, "not_started");
    EXPECT_EQ(pane_count(), 0u);
    EXPECT_EQ(space_count(), 0u);
}

TEST_F(LayoutsTest, ApplyRefusalsLeaveNoPaneTabOrSpace) {
    struct Case {
        Json params;
        Error error;
    };
    const Case cases[] = {
        {Json::object(), {"bad_params", "root is missing"}},
        {Json{{"root", nullptr}}, {"bad_params", "root is missing"}},
        {Json{{"root", {{"type", "split"}, {"direction", "diagonal"}}}},
         {"bad_params", "a split's direction is right or down"}},
        {Json{{"root", three_leaves()}, {"space", "s99"}}, {"not_found", "no Space \"s99\" here"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error(apply(c.params)), c.error) << c.params.dump();
        EXPECT_EQ(space_count(), 0u);
    }
    // The book can take one more number without writing ids.json: the
    // second leaf's write fails.
    {
        auto& ids = brain->plane().plane.session().ids;
        ids.held = true;
        for (auto kind : session::ID_KINDS)
            ids.reserved[size_t(kind)] = ids.next[size_t(kind)] + 10;
        ids.reserved[size_t(session::IdKind::Spawn)] = ids.next[size_t(session::IdKind::Spawn)] + 1;
    }
    EXPECT_EQ(error(apply(Json{{"root", three_leaves()}})).first, "failed");
    EXPECT_EQ(space_count(), 0u);
    EXPECT_EQ(pane_count(), 0u);
    EXPECT_TRUE(sink->of<kp::Spawn>().empty());
}

TEST_F(LayoutsTest, AStartedPaneWhoseFolderIsGoneIsListedInsteadOf) {
    test_support::TempDir dir;
    const std::string gone = (dir.path() / "gone").string();
    Json root = three_leaves("missing");
    root["first"]["cwd"] = gone;
    root["second"]["first"]["cwd"] = gone;  // unstarted: never listed
    const Json answer = result(apply(Json{{"root", root}}));
    ASSERT_TRUE(answer.is_object());
    ASSERT_EQ(answer["instead_of"].size(), 1u);
    EXPECT_EQ(
        answer["instead_of"][0],
        (Json{{"pane_id", answer["pane_id"]}, {"instead_of", gone}, {"cwd", dir.path().string()}}));
    // Every folder there: no member at all.
    EXPECT_FALSE(result(apply(Json{{"root", three_leaves()}})).contains("instead_of"));
}

TEST(StartedElsewhere, RowsForStartedPanesWithAReplacedFolder) {
    const std::vector<std::string> panes = {"p1", "p2", "p3", "p4"};
    const std::vector<Placement> places = {
        {"/a", "/a/gone"}, {"/b", std::nullopt}, {std::nullopt, "/c/gone"}, {"/d", "/d/gone"}};
    const pane::Failures left_out = {{"p4", "did not start"}};
    const auto rows = started_elsewhere(panes, places, 4, left_out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Json{{"pane_id", "p1"}, {"instead_of", "/a/gone"}, {"cwd", "/a"}}));
    EXPECT_EQ(rows[1], (Json{{"pane_id", "p3"}, {"instead_of", "/c/gone"}, {"cwd", nullptr}}));
    EXPECT_TRUE(started_elsewhere(panes, places, 0, {}).empty());
    EXPECT_EQ(started_elsewhere(panes, {places[0]}, 4, {}).size(), 1u);
}

TEST_F(LayoutsTest, ExportThenApplyElsewhereThenExportGivesTheSameTree) {
    const Json first = result(apply(Json{{"root", three_leaves()}, {"tab_label", "a"}}));
    const Json recipe = first["layout"];
    EXPECT_EQ(exported(first["pane_id"].get<std::string>()), recipe);
    const std::string space = first["workspace_id"].get<std::string>();
    const Json second = result(apply(Json{{"root", recipe["root"]}, {"space", space}}));
    const Json again = second["layout"];
    EXPECT_EQ(again["workspace_id"], space);
    EXPECT_NE(again["tab_id"], recipe["tab_id"]);
    // The same tree once the pane ids are left aside.
    std::string a = recipe["root"].dump(), b = again["root"].dump();
    for (auto* text : {&a, &b}) {
        std::string out;
        for (size_t i = 0; i < text->size();) {
            if (text->compare(i, 11, "\"pane_id\":\"") == 0) {
                i = text->find('"', i + 11) + 1;
                continue;
            }
            out += (*text)[i++];
        }
        *text = out;
    }
    EXPECT_EQ(a, b);
}

TEST_F(LayoutsTest, ExportAnswersAndRefusals) {
    const std::string pane = open_pane(80, 25, R"(, "keep_argv": true)");
    const Json layout = exported(pane);
    EXPECT_EQ(keys_of(layout), (std::vector<std::string>{"workspace_id", "tab_id", "tab_label",
                                                         "zoomed", "focused_pane_id", "root"}));
    EXPECT_EQ(layout["root"], (Json{{"type", "pane"},
                                    {"pane_id", pane},
                                    {"label", nullptr},
                                    {"cwd", nullptr},
                                    {"command", {"cat"}}}));
    EXPECT_EQ(std::get<Json>(layout_export(*brain, Json{{"tab", layout["tab_id"]}}))["layout"],
              layout);
    struct Case {
        Json params;
        Error error;
    };
    const Case cases[] = {
        {Json::object(), {"bad_params", "pane is missing"}},
        {Json{{"tab", ""}}, {"bad_params", "pane is missing"}},
        {Json{{"pane", "p99"}}, {"not_found", "no pane \"p99\" here"}},
        {Json{{"tab_id", "t99"}, {"pane", pane}}, {"not_found", "no tab \"t99\" here"}},
    };
    for (const auto& c : cases) {
        auto out = layout_export(*brain, c.params);
        ASSERT_TRUE(std::holds_alternative<control::Failure>(out)) << c.params.dump();
        const auto& f = std::get<control::Failure>(out);
        EXPECT_EQ(Error(f.code, f.message), c.error);
    }
}

// --- Restart ---

TEST_F(LayoutsTest, RestartKeepsThePaneAndClosesTheOldProgramWithTheGrace) {
    const std::string pane = open_pane(81, 30);
    {
        auto ref = brain->plane();
        ref.plane.session().panes.at(pane).label = "kept";
    }
    const uint64_t old = rec(pane)->keeper;
    const std::string tab = rec(pane)->tab;
    const Json answer =
        result(restart(Json{{"pane", pane}, {"argv", {"sh"}}, {"grace_ms", 70000u}}));
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"pane"}));
    EXPECT_EQ(answer["pane"]["pane_id"], pane);
    ASSERT_TRUE(rec(pane));
    EXPECT_NE(rec(pane)->keeper, old);
    EXPECT_EQ(rec(pane)->tab, tab);
    EXPECT_EQ(rec(pane)->label, "kept");
    EXPECT_EQ(rec(pane)->argv, (std::vector<std::string>{"sh"}));
    const auto spawn = sink->of<kp::Spawn>().back();
    EXPECT_EQ(spawn.pane, rec(pane)->keeper);
    EXPECT_EQ(std::pair(spawn.cols, spawn.rows), (std::pair<uint16_t, uint16_t>(81, 30)));
    const auto closes = sink->of<kp::Close>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].pane, old);
    EXPECT_EQ(closes[0].grace_ms, 70000u);
}

TEST_F(LayoutsTest, ARestartThatDoesNotStartLeavesThePaneAsleep) {
    const std::string pane = open_pane();
    {
        auto ref = brain->plane();
        ref.plane.session().panes.at(pane).foreground_cwd = "/tmp";
    }
    EXPECT_EQ(error(restart(Json{{"pane_id", pane}, {"argv", {"missing"}}})).first, "not_started");
    ASSERT_TRUE(rec(pane));
    EXPECT_TRUE(rec(pane)->dormant);
    EXPECT_EQ(rec(pane)->keeper, 0u);
    EXPECT_FALSE(rec(pane)->foreground_cwd);
    EXPECT_EQ(sink->of<kp::Close>().back().grace_ms, DEFAULT_GRACE_MS);
    // A pane that never ran gets no Close: only the new program.
    const size_t closes = sink->of<kp::Close>().size();
    EXPECT_TRUE(result(restart(Json{{"pane", pane}, {"argv", {"cat"}}})).is_object());
    EXPECT_EQ(sink->of<kp::Close>().size(), closes);
    EXPECT_FALSE(rec(pane)->dormant);
}

TEST_F(LayoutsTest, RestartRefusals) {
    const std::string pane = open_pane();
    struct Case {
        Json params;
        Error error;
    };
    const Case cases[] = {
        {Json::object(), {"bad_params", "pane is missing"}},
        {Json{{"pane", ""}}, {"bad_params", "pane is missing"}},
        {Json{{"pane", pane}, {"argv", "sh"}}, {"bad_params", "argv is a list of strings"}},
        {Json{{"pane", "p99"}}, {"not_found", "no pane \"p99\" here"}},
    };
    const size_t spawns = sink->of<kp::Spawn>().size();
    for (const auto& c : cases) EXPECT_EQ(error(restart(c.params)), c.error) << c.params.dump();
    EXPECT_EQ(sink->of<kp::Spawn>().size(), spawns);
    EXPECT_TRUE(sink->of<kp::Close>().empty());
}

TEST_F(LayoutsTest, StampTypedAgentFollowsTheSpawnAgentAndKeepsItsFirstSighting) {
    const std::string pane = open_pane();
    {
        auto ref = brain->plane();
        ref.plane.session().panes.at(pane).layers.spawn = "claude";
    }
    stamp_typed_agent(*brain, pane);
    const auto first = rec(pane)->spawn_seen;
    EXPECT_EQ(first.name, "claude");
    EXPECT_TRUE(first.confirmed);
    clock.advance(std::chrono::seconds(5));
    stamp_typed_agent(*brain, pane);
    EXPECT_EQ(rec(pane)->spawn_seen.since, first.since);
    stamp_typed_agent(*brain, "p99");  // gone: skipped
}

}  // namespace
}  // namespace brisel_mux::serve::verbs
