#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brisel_mux/serve/session/session.hpp"
#include "session_fixture.hpp"

namespace brisel_mux::serve::session {
namespace {

using base::json::Json;
using layout::Dir;
using layout::Toward;
using testing::new_pane;

const base::MonoTime T0 = base::MonoTime{} + std::chrono::hours(1);

Session empty_session() {
    return Session(IdBook::in_memory("u-1"));
}

// A Space with one tab holding one pane.
void make_space(Session& s, std::optional<std::string> label = std::nullopt) {
    const std::string space = s.add_space(std::move(label), std::nullopt).value();
    ASSERT_TRUE(s.add_tab(space, std::nullopt, new_pane(s)).has_value());
}

void split(Session& s, const std::string& anchor, float ratio = 0.5f) {
    ASSERT_TRUE(s.add_split(anchor, Dir::Right, ratio, new_pane(s)).has_value());
}

// One line per record: the op, the id, and what it carries in short.
std::vector<std::string> summary(const std::vector<Json>& ops) {
    std::vector<std::string> out;
    for (const Json& r : ops) {
        const std::string op = r.value("op", "");
        std::string line = op;
        for (const auto& [k, v] : r.items()) {
            if (k.ends_with("_id")) line += " " + base::json::dump(v);
        }
        if (op.ends_with("_changed") && op != "layout_changed") {
            const std::string kind = op.substr(0, op.find('_'));
            std::vector<std::string> keys;
            for (const auto& [k, v] : r.at(kind).items()) keys.push_back(k);
            line += fmt::format(" {{{}}}", fmt::join(keys, ","));
        }
        if (op == "workspaces_reordered") line += " " + base::json::dump(r.at("order"));
        out.push_back(line);
    }
    return out;
}

TEST(SessionDeltas, EdgeCases) {
    using Steps = void (*)(Session&);
    const struct {
        const char* name;
        Steps before;  // committed first
        Steps change;
        std::vector<std::string> expected;
    } cases[] = {
        {"a Space with its first tab and pane",
         [](Session&) {},
         [](Session& s) { make_space(s); },
         {R"(workspace_added "s1")", R"(tab_added "t1")", R"(pane_added "p1")",
          R"(layout_changed "t1" "s1")"}},
        {"a split: added first, then changed, then the layout",
         [](Session& s) { make_space(s); },
         [](Session& s) { split(s, "p1"); },
         {R"(pane_added "p2")", R"(workspace_changed "s1" {pane_count})",
          R"(tab_changed "t1" {pane_count})", R"(layout_changed "t1" "s1")"}},
        {"the second Space moved to the front",
         [](Session& s) {
             make_space(s, "a");
             make_space(s, "b");
             make_space(s, "c");
         },
         [](Session& s) { std::swap(s.spaces[0], s.spaces[1]); },
         {R"(workspace_changed "s2" {number})", R"(workspace_changed "s1" {number})",
          R"(workspaces_reordered ["s2","s1","s3"])"}},
        {"a Space removed alone does not reorder; removals come last, panes first",
         [](Session& s) {
             make_space(s, "a");
             make_space(s, "b");
         },
         [](Session& s) { (void)s.detach("p1"); },
         {R"(workspace_changed "s2" {number})", R"(pane_removed "p1")", R"(tab_removed "t1")",
          R"(workspace_removed "s1")"}},
        {"the first tab closed: the other moves up",
         [](Session& s) {
             make_space(s);
             ASSERT_TRUE(s.add_tab("s1", "x", new_pane(s)).has_value());
         },
         [](Session& s) { (void)s.detach("p1"); },
         {R"(workspace_changed "s1" {tab_count,pane_count,active_tab_id})",
          R"(tab_changed "t2" {number})", R"(pane_removed "p1")", R"(tab_removed "t1")"}},
        {"a ratio change is a layout change alone",
         [](Session& s) {
             make_space(s);
             split(s, "p1");
         },
         [](Session& s) { s.tabs.at("t1").layout.resize("p1", Toward::Right, 0.1f); },
         {R"(layout_changed "t1" "s1")"}},
        {"a rename carries only the label",
         [](Session& s) { make_space(s); },
         [](Session& s) { s.panes.at("p1").label = "build"; },
         {R"(pane_changed "p1" {label})"}},
        {"a pane moved to another tab",
         [](Session& s) {
             make_space(s);
             split(s, "p1");
             make_space(s);
         },
         [](Session& s) { ASSERT_TRUE(s.join("p2", "t2", std::nullopt, Dir::Down).has_value()); },
         {R"(workspace_changed "s1" {pane_count})", R"(workspace_changed "s2" {pane_count})",
          R"(tab_changed "t1" {pane_count})", R"(tab_changed "t2" {pane_count})",
          R"(pane_changed "p2" {workspace_id,tab_id})", R"(layout_changed "t1" "s1")",
          R"(layout_changed "t2" "s2")"}},
        {"no change", [](Session& s) { make_space(s); }, [](Session&) {}, {}},
        {"a change undone publishes nothing",
         [](Session& s) { make_space(s); },
         [](Session& s) {
             UndoPoint point = s.undo_point();
             split(s, "p1");
             s.panes.at("p1").label = "x";
             s.undo(std::move(point));
         },
         {}},
    };
    for (const auto& c : cases) {
        Session s = empty_session();
        c.before(s);
        (void)s.commit({}, T0);
        const uint64_t rev = s.rev;
        c.change(s);
        const auto batch = s.commit({}, T0);
        if (c.expected.empty()) {
            EXPECT_FALSE(batch.has_value()) << c.name;
            EXPECT_EQ(s.rev, rev) << c.name;
            continue;
        }
        ASSERT_TRUE(batch.has_value()) << c.name;
        EXPECT_EQ(batch->seq, rev + 1) << c.name;
        EXPECT_EQ(s.rev, rev + 1) << c.name;
        EXPECT_EQ(summary(batch->ops), c.expected) << c.name;
        EXPECT_EQ(s.published, s.view()) << c.name;
    }
}

TEST(SessionDeltas, RecordsInFull) {
    Session s = empty_session();
    (void)s.commit({}, T0);
    make_space(s, "w");
    const auto added = s.commit({}, T0);
    ASSERT_TRUE(added);
    EXPECT_EQ(base::json::dump(added->ops[0]),
              R"({"op":"workspace_added","workspace_id":"s1","workspace":{"workspace_id":"s1",)"
              R"("label":"w","number":1,"tab_count":1,"pane_count":1,"active_tab_id":"t1",)"
              R"("cwd":null,"tokens":{},"worktree":null}})");
    EXPECT_EQ(base::json::dump(added->ops[1]),
              R"({"op":"tab_added","tab_id":"t1","tab":{"tab_id":"t1","workspace_id":"s1",)"
              R"("label":"1","number":1,"pane_count":1}})");
    EXPECT_EQ(added->ops[2]["pane"], s.pane_json("p1", T0));
    EXPECT_EQ(base::json::dump(added->ops[3]),
              R"({"op":"layout_changed","tab_id":"t1","workspace_id":"s1"})");

    s.panes.at("p1").label = "build";
    const Json extra{{"op", "custom"}, {"n", 1}};
    const auto renamed = s.commit({extra}, T0);
    ASSERT_TRUE(renamed);
    ASSERT_EQ(renamed->ops.size(), 2u);
    EXPECT_EQ(base::json::dump(renamed->ops[0]),
              R"({"op":"pane_changed","pane_id":"p1","pane":{"label":"build"}})");
    EXPECT_EQ(renamed->ops[1], extra);  // the caller's own, after ours

    s.spaces[0].checkout_folder = "/repo";
    s.spaces[0].checkout_facts = Json{{"branch", "main"}};
    const auto facts = s.commit({}, T0);
    ASSERT_TRUE(facts);
    EXPECT_EQ(base::json::dump(facts->ops[0]), R"({"op":"workspace_changed","workspace_id":"s1",)"
                                               R"("workspace":{"worktree":{"branch":"main"}}})");
}

TEST(SessionDeltas, ALoadedSessionPublishesOnlyLaterChanges) {
    Session s = empty_session();
    make_space(s);
    split(s, "p1", 0.6f);
    const Json doc = s.persisted(AgentRules::none(), T0, 1);
    Session loaded = Session::from_persisted(doc, s.ids, AgentRules::none(), T0, 1).value();
    EXPECT_TRUE(loaded.deltas.empty());
    EXPECT_EQ(loaded.held_ops, 0u);
    EXPECT_EQ(loaded.commit({}, T0), std::nullopt);
    loaded.panes.at("p2").label = "x";
    EXPECT_EQ(summary(loaded.commit({}, T0).value().ops),
              std::vector<std::string>{R"(pane_changed "p2" {label})"});
}

TEST(SessionDeltas, Since) {
    Session s = empty_session();
    s.rev = 1000;  // as a brain that moved its version to the clock
    EXPECT_EQ(s.since(1000, T0), std::vector<Batch>{});
    EXPECT_EQ(s.since(999, T0), std::nullopt);  // nothing held yet

    make_space(s);
    const Batch first = s.commit({}, T0).value();
    s.panes.at("p1").label = "a";
    const Batch second = s.commit({}, T0).value();
    EXPECT_EQ(s.since(1002, T0), std::vector<Batch>{});
    EXPECT_EQ(s.since(1003, T0), std::nullopt);
    EXPECT_EQ(s.since(1001, T0), std::vector<Batch>{second});
    EXPECT_EQ(s.since(1000, T0), (std::vector<Batch>{first, second}));
    EXPECT_EQ(s.since(999, T0), std::nullopt);

    // A batch that fills the ring drops the oldest: the first held four
    // records, the second one.
    const std::vector<Json> many(DELTA_RING_OPS - 1, Json{{"op", "x"}});
    const Batch third = s.commit(many, T0).value();
    EXPECT_EQ(s.held_ops, DELTA_RING_OPS);
    EXPECT_EQ(s.since(1001, T0), (std::vector<Batch>{second, third}));
    EXPECT_EQ(s.since(1000, T0), std::nullopt);  // more than the ring holds went by

    // One larger than the ring empties it, itself included.
    const std::vector<Json> too_many(DELTA_RING_OPS + 1, Json{{"op", "x"}});
    const Batch fourth = s.commit(too_many, T0).value();
    EXPECT_EQ(fourth.ops.size(), DELTA_RING_OPS + 1);
    EXPECT_TRUE(s.deltas.empty());
    EXPECT_EQ(s.held_ops, 0u);
    EXPECT_EQ(s.since(1003, T0), std::nullopt);
    EXPECT_EQ(s.since(1004, T0), std::vector<Batch>{});
}

// A relay that tells its readings apart by the instant asked.
class ClockRelay final : public PaneRelay {
public:
    explicit ClockRelay(RelayIdentity who) : who_(std::move(who)) {}
    std::unique_ptr<PaneRelay> clone() const override {
        return std::make_unique<ClockRelay>(*this);
    }
    const RelayIdentity& identity() const override { return who_; }
    void mark_stale() override {}
    std::optional<Json> stable() const override { return Json{{"age_ms", 0}}; }
    std::optional<Json> snapshot(base::MonoTime now) const override {
        return Json{{"age_ms", std::chrono::duration_cast<base::Millis>(now - T0).count()}};
    }

private:
    RelayIdentity who_;
};

TEST(SessionDeltas, TelemetryIsFreshWhenPublishedAndAgedWhenFetched) {
    Session s = empty_session();
    s.age_telemetry = [](std::vector<Json>& ops, uint64_t ms) {
        for (Json& r : ops) {
            if (r["op"] == "pane_added") r["pane"]["telemetry"]["age_ms"] = ms;
        }
    };
    const std::string space = s.add_space(std::nullopt, std::nullopt).value();
    PaneRec p = new_pane(s);
    p.layers.hook = "claude";
    p.layers.hook_source = "src";
    p.agent_session = Json{{"kind", "id"}, {"source", "src"}, {"agent", "claude"}, {"value", "x"}};
    p.telemetry.reset(std::make_unique<ClockRelay>(RelayIdentity{.keeper = p.keeper,
                                                                 .binding_epoch = 0,
                                                                 .source = "src",
                                                                 .agent = "claude",
                                                                 .session = "x"}));
    ASSERT_TRUE(s.add_tab(space, std::nullopt, std::move(p)).has_value());

    const base::MonoTime t = T0 + std::chrono::milliseconds(7);
    const Batch batch = s.commit({}, t).value();
    EXPECT_EQ(batch.ops[2]["pane"]["telemetry"], (Json{{"age_ms", 7}}));
    EXPECT_EQ(s.published.panes.at("p1")["telemetry"], (Json{{"age_ms", 0}}));  // the stable one

    const auto later = s.since(0, t + std::chrono::milliseconds(500)).value();
    EXPECT_EQ(later.at(0).ops[2]["pane"]["telemetry"], (Json{{"age_ms", 500}}));
    EXPECT_EQ(s.deltas.front().ops[2]["pane"]["telemetry"], (Json{{"age_ms", 7}}));  // kept as is

    EXPECT_EQ(s.pane_json("p1", T0 + std::chrono::milliseconds(3)).value()["telemetry"],
              (Json{{"age_ms", 3}}));
    EXPECT_EQ(s.snapshot("v", T0 + std::chrono::milliseconds(4))["panes"][0]["telemetry"],
              (Json{{"age_ms", 4}}));
}

TEST(SessionSnapshot, SpacesThenTabsThenPanesInTreeOrder) {
    Session s = empty_session();
    make_space(s, "a");
    split(s, "p1", 0.6f);
    make_space(s, "b");
    split(s, "p3");
    ASSERT_TRUE(s.join("p2", "t2", "p3", Dir::Down).has_value());  // t2: p3 over p2, then p4
    std::swap(s.spaces[0], s.spaces[1]);

    const Json snap = s.snapshot("42-7", T0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : snap.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "protocol", "workspaces", "tabs", "panes"}));
    EXPECT_EQ(snap["version"], "42-7");
    EXPECT_EQ(snap["protocol"], 0);
    const auto ids = [&](const char* list, const char* key) {
        std::vector<std::string> out;
        for (const Json& o : snap[list]) out.push_back(o[key]);
        return out;
    };
    EXPECT_EQ(ids("workspaces", "workspace_id"), (std::vector<std::string>{"s2", "s1"}));
    EXPECT_EQ(ids("tabs", "tab_id"), (std::vector<std::string>{"t2", "t1"}));
    EXPECT_EQ(ids("panes", "pane_id"), (std::vector<std::string>{"p3", "p2", "p4", "p1"}));
    EXPECT_EQ(snap["workspaces"][0]["number"], 1);
    EXPECT_EQ(snap["workspaces"][0]["pane_count"], 3);
    EXPECT_EQ(s.space_json("s1").value(), snap["workspaces"][1]);
    EXPECT_EQ(s.tab_json("t1").value(), snap["tabs"][1]);
    EXPECT_EQ(s.space_json("s9"), std::nullopt);
    EXPECT_EQ(s.tab_json("t9"), std::nullopt);
    EXPECT_EQ(s.pane_json("p9", T0), std::nullopt);
}

TEST(SessionSnapshot, LayoutAsClientsDrawIt) {
    Session s = empty_session();
    make_space(s);
    split(s, "p1", 0.6f);
    // The 32-bit ratio is written in the shortest form of its double.
    EXPECT_EQ(base::json::dump(s.layout_snapshot("t1").value()["splits"][0]["ratio"]),
              "0.6000000238418579");
    EXPECT_EQ(s.layout_snapshot("t1").value(),
              layout::layout_snapshot("s1", "t1", s.tabs.at("t1").layout));
    EXPECT_EQ(s.layout_snapshot("t9"), std::nullopt);
}

}  // namespace
}  // namespace brisel_mux::serve::session
