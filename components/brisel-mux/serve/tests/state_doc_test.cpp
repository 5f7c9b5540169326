#include <chrono>

#include <gtest/gtest.h>

#include "brisel_mux/serve/session/session.hpp"
#include "session_fixture.hpp"

namespace brisel_mux::serve::session {
namespace {

using base::json::dump;
using base::json::Json;
using std::chrono::milliseconds;
using testing::broken_invariant;
using testing::describe;

const base::MonoTime NOW = base::MonoTime{} + std::chrono::hours(5);
constexpr uint64_t NOW_MS = 1'766'000'000'000;

Json doc(std::string_view text) {
    auto parsed = base::json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Json());
}

base::Result<Session> read(const Json& document, std::string uuid = "u-1") {
    return Session::from_persisted(document, IdBook::in_memory(std::move(uuid)), AgentRules::none(),
                                   NOW, NOW_MS);
}

std::string written(const Session& s) {
    return dump(s.persisted(AgentRules::none(), NOW, NOW_MS));
}

// A damaged document: a leaf without a pane (p7), a tab and a Space whose
// only leaves have none (t12, s5), a pane its tab does not hold (p3),
// counters above the ids, and panes with keeper 0 and keeper 5.
constexpr std::string_view FIXTURE = R"({
  "format": "brisel-mux-state/1", "instance_uuid": "u-1", "keeper_boot_id": "boot-7",
  "counters": {"space": 9, "tab": 40, "spawn": 3},
  "cleared": null, "theme": {"name": "dusk"}, "shell": ["bash", "-l"],
  "spaces": [
    {"id": "s2", "label": "api", "cwd": "/src/api",
     "tokens": {"k": {"value": "v", "source": "me", "expires_at_ms": null}},
     "worktree": null, "tabs": [
       {"id": "t3", "label": "main", "layout": {"split": "right", "ratio": 0.6,
        "first": {"pane": "p1"}, "second": {"pane": "p7"}}},
       {"id": "t12", "label": "2", "layout": {"pane": "p8"}}]},
    {"id": "s5", "label": "12", "tabs": [{"id": "t4", "layout": {"pane": "p9"}}]},
    {"id": "s6", "label": "docs", "named": "hand", "worktree": {"branch": "b"}, "tabs": [
       {"id": "t5", "label": "x", "layout": {"split": "down", "ratio": 0.25,
        "first": {"pane": "p2"}, "second": {"pane": "p90"}}}]}],
  "panes": [
    {"id": "p1", "tab": "t3", "keeper": 0, "kind": "shell", "label": null, "cwd": "/src/api",
     "foreground_cwd": "/fg", "agent": "claude", "agent_session": null, "seen": false,
     "tokens": {}, "hook": {"label": "claude", "source": "zudev:pi"},
     "agent_status": "working", "report_seqs": {"a": 1}, "wake": true},
    {"id": "p2", "tab": "t5", "keeper": 5, "kind": "agent", "label": "build", "cwd": null,
     "foreground_cwd": "/fg", "agent": "claude",
     "agent_session": {"source": "zudev", "agent": "codex", "kind": "id", "value": "x1"},
     "seen": true, "tokens": {}, "spawn_agent": "codex",
     "hook": {"label": "codex", "source": "zudev:pi"}, "agent_status": "working",
     "hook_at_ms": 1765999998500, "report_seqs": {"b": 2, "a": "x", "c": 3}, "wake": true},
    {"id": "p3", "tab": "t3", "keeper": 3, "kind": "shell"},
    {"id": "p90", "tab": "t5", "keeper": 90, "kind": "argv", "argv": ["make", "-j"],
     "keep_argv": true, "resume_flags": ["--a", 5, "--b"]}]
})";

TEST(StateDoc, ReadsAndRepairsADamagedDocument) {
    auto s = read(doc(FIXTURE));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(broken_invariant(*s), "");
    EXPECT_EQ(describe(*s),
              "space s2 \"api\" named=2 cwd=/src/api tabs=[t3] "
              "tokens={\"k\":{\"value\":\"v\",\"source\":\"me\",\"expires_at_ms\":null}}\n"
              "space s6 \"docs\" named=0 cwd=- tabs=[t5] tokens={}\n"
              "tab t3 in s2 \"main\" {\"pane\":\"p1\"}\n"
              "tab t5 in s6 \"x\" {\"split\":\"down\",\"ratio\":0.25,\"first\":{\"pane\":\"p2\"},"
              "\"second\":{\"pane\":\"p90\"}}\n"
              "pane p1 in t3 label=- cwd=/src/api tokens={}\n"
              "pane p2 in t5 label=build cwd=- tokens={}\n"
              "pane p90 in t5 label=- cwd=- tokens={}\n");
    EXPECT_EQ(s->keeper_boot_id, "boot-7");
    EXPECT_EQ(s->theme, doc(R"({"name":"dusk"})"));
    EXPECT_EQ(s->shell, (std::vector<std::string>{"bash", "-l"}));
    EXPECT_EQ(s->space("s6")->worktree, doc(R"({"branch":"b"})"));
    // The document's counters and its highest keeper number, above its ids.
    EXPECT_EQ(s->ids.next, (std::array<uint64_t, 3>{9, 40, 91}));

    const PaneRec& p1 = s->panes.at("p1");  // keeper 0: no hook, no seqs, no foreground
    EXPECT_TRUE(p1.dormant);
    EXPECT_TRUE(p1.wake);
    EXPECT_FALSE(p1.seen);
    EXPECT_EQ(p1.foreground_cwd, std::nullopt);
    EXPECT_EQ(p1.layers.hook, std::nullopt);
    EXPECT_EQ(p1.hook_state, std::nullopt);
    EXPECT_TRUE(p1.report_seqs.empty());
    EXPECT_EQ(p1.agent, "claude");
    EXPECT_EQ(p1.agent_source, AgentSource::Restored);

    const PaneRec& p2 = s->panes.at("p2");  // keeper 5: the reverse
    EXPECT_FALSE(p2.dormant);
    EXPECT_FALSE(p2.wake);
    EXPECT_EQ(p2.kind, PaneKind::Agent);
    EXPECT_EQ(p2.foreground_cwd, "/fg");
    EXPECT_EQ(p2.layers.hook, "codex");
    EXPECT_EQ(p2.layers.hook_source, "zudev:pi");
    EXPECT_EQ(p2.report_seqs, (std::map<std::string, uint64_t>{{"b", 2}, {"c", 3}}));
    EXPECT_EQ(p2.agent, "codex");
    EXPECT_EQ(p2.agent_source, AgentSource::Spawn);
    EXPECT_EQ(p2.layers.restored, "claude");
    EXPECT_EQ(p2.hook_state, "working");
    EXPECT_TRUE(p2.hook_full);
    EXPECT_EQ(p2.hook_at, NOW - milliseconds(1500));
    EXPECT_EQ(p2.agent_session, doc(R"({"source":"zudev","agent":"codex","kind":"id",
                                        "value":"x1"})"));

    const PaneRec& p90 = s->panes.at("p90");
    EXPECT_EQ(p90.kind, PaneKind::Argv);
    EXPECT_TRUE(p90.keep_argv);
    EXPECT_EQ(p90.argv, (std::vector<std::string>{"make", "-j"}));
    EXPECT_EQ(p90.resume_flags, (std::vector<std::string>{"--a", "--b"}));
}

TEST(StateDoc, WritesTheReadSessionTheSameEveryTime) {
    auto s = read(doc(FIXTURE));
    ASSERT_TRUE(s.has_value());
    const std::string first = written(*s);
    EXPECT_EQ(written(*s), first);
    auto again = read(doc(first));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(written(*again), first);
    EXPECT_TRUE(first.starts_with(
        R"({"format":"brisel-mux-state/1","instance_uuid":"u-1","keeper_boot_id":"boot-7",)"
        R"("counters":{"space":9,"tab":40,"spawn":91},"cleared":null,"theme":{"name":"dusk"},)"
        R"("shell":["bash","-l"],"spaces":[{"id":"s2","label":"api","named":null,)"))
        << first;
}

TEST(StateDoc, RefusesAnotherFormatOrInstance) {
    const struct {
        const char* document;
        const char* error;
    } cases[] = {
        {R"({"format":"brisel-mux-state/2","instance_uuid":"u-1"})",
         "not a state file of this brain's"},
        {R"({"instance_uuid":"u-1","spaces":[]})", "not a state file of this brain's"},
        {R"({"format":1})", "not a state file of this brain's"},
        {R"(["brisel-mux-state/1"])", "not a state file of this brain's"},
        {R"({"format":"brisel-mux-state/1","instance_uuid":"u-2"})",
         "the state is instance u-2's, the counters u-1's"},
        {R"({"format":"brisel-mux-state/1","instance_uuid":""})",
         "the state is instance 's, the counters u-1's"},
    };
    for (const auto& c : cases) {
        const auto s = read(doc(c.document));
        ASSERT_FALSE(s.has_value()) << c.document;
        EXPECT_EQ(s.error().message(), c.error);
    }
    // Without a uuid text there is nothing to compare.
    for (const char* d : {R"({"format":"brisel-mux-state/1"})",
                          R"({"format":"brisel-mux-state/1","instance_uuid":7})"}) {
        EXPECT_TRUE(read(doc(d)).has_value()) << d;
    }
}

std::string space_of(std::string_view fields) {
    return fmt::format(R"({{"format":"brisel-mux-state/1","spaces":[{{"id":"s1",{}
        "tabs":[{{"id":"t1","layout":{{"pane":"p1"}}}}]}}],"panes":[{{"id":"p1","tab":"t1"}}]}})",
                       fields);
}

TEST(StateDoc, ReadsHowASpaceWasNamed) {
    const struct {
        const char* fields;
        Named named;
    } cases[] = {
        {R"("label":"12",)", Named::Rule},
        {R"("label":"api",)", Named::Unset},
        {"", Named::Unset},
        {R"("label":"api","named":"hand",)", Named::Hand},
        {R"("label":"12","named":"anything",)", Named::Hand},
        {R"("label":"api","named":"rule",)", Named::Rule},
        {R"("label":"12","named":null,)", Named::Rule},
    };
    for (const auto& c : cases) {
        auto s = read(doc(space_of(c.fields)));
        ASSERT_TRUE(s.has_value());
        ASSERT_EQ(s->spaces.size(), 1u) << c.fields;
        EXPECT_EQ(s->spaces[0].named, c.named) << c.fields;
    }
}

std::string pane_of(std::string_view fields) {
    return fmt::format(R"({{"format":"brisel-mux-state/1","shell":["pwsh",5],
        "spaces":[{{"id":"s1","tabs":[{{"id":"t1","layout":{{"pane":"p1"}}}}]}}],
        "panes":[{{"id":"p1","tab":"t1",{}}}]}})",
                       fields);
}

TEST(StateDoc, ReadsPaneFieldsWithTheirDefaults) {
    const struct {
        const char* fields;
        const char* expect;  // what the pane writes back, from "kind" on
    } cases[] = {
        {R"("keeper":"5","kind":"robot","seen":"no","wake":1,"label":5,"agent_session":{"agent":"a"})",
         R"("kind":"shell","label":null,"cwd":null,"foreground_cwd":null,"agent":null,)"
         R"("agent_session":null,"seen":true,"tokens":{}})"},
        {R"("keeper":0,"agent":"claude","spawn_agent":"codex")",
         R"("kind":"shell","label":null,"cwd":null,"foreground_cwd":null,"agent":"codex",)"
         R"("agent_session":null,"seen":true,"tokens":{},"spawn_agent":"codex"})"},
        {R"("keeper":4,"hook":{"label":"pi","source":7},"agent_status":"working")",
         R"("kind":"shell","label":null,"cwd":null,"foreground_cwd":null,"agent":null,)"
         R"("agent_session":null,"seen":true,"tokens":{}})"},
        {R"("keeper":4,"hook":{"label":"pi","source":"s"},"agent_status":"sleeping",)"
         R"("hook_at_ms":5)",
         R"("kind":"shell","label":null,"cwd":null,"foreground_cwd":null,"agent":"pi",)"
         R"("agent_session":null,"seen":true,"tokens":{},"hook":{"label":"pi","source":"s"}})"},
        // A report from the future is as old as now.
        {R"("keeper":4,"hook":{"label":"pi","source":"s"},"agent_status":"idle",)"
         R"("hook_at_ms":1766000009999)",
         R"("kind":"shell","label":null,"cwd":null,"foreground_cwd":null,"agent":"pi",)"
         R"("agent_session":null,"seen":true,"tokens":{},"hook":{"label":"pi","source":"s"},)"
         R"("agent_status":"idle","hook_at_ms":1766000000000})"},
        {R"("kind":"argv","argv":["a",1,"b"],"keep_argv":true,"resume_flags":["--a",5,"--b"])",
         R"("kind":"argv","label":null,"cwd":null,"foreground_cwd":null,"agent":null,)"
         R"("agent_session":null,"seen":true,"tokens":{},"argv":["a","b"],"keep_argv":true})"},
        {R"("kind":"argv","argv":["a"],"keep_argv":1,"resume_flags":["--a",5,"--b"])",
         R"("kind":"argv","label":null,"cwd":null,"foreground_cwd":null,"agent":null,)"
         R"("agent_session":null,"seen":true,"tokens":{},"resume_flags":["--a","--b"]})"},
        {R"("kind":"shell","argv":["a"],"keep_argv":true,"resume_waiting":true,"agent_cwd":"/x")",
         R"("kind":"shell","label":null,"cwd":null,"foreground_cwd":null,"agent":null,)"
         R"("agent_session":null,"seen":true,"tokens":{},"resume_waiting":true,"agent_cwd":"/x"})"},
        {R"("tokens":{"old":{"value":"v","expires_at_ms":5},"new":{"value":"w","source":1,)"
         R"("expires_at_ms":1766000000001}})",
         R"("kind":"shell","label":null,"cwd":null,"foreground_cwd":null,"agent":null,)"
         R"("agent_session":null,"seen":true,)"
         R"("tokens":{"new":{"value":"w","source":"","expires_at_ms":1766000000001}}})"},
    };
    for (const auto& c : cases) {
        auto s = read(doc(pane_of(c.fields)));
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->shell, std::nullopt);
        const Json panes = s->persisted(AgentRules::none(), NOW, NOW_MS)["panes"];
        ASSERT_EQ(panes.size(), 1u) << c.fields;
        const std::string text = dump(panes[0]);
        const auto kind = text.find(R"("kind")");
        EXPECT_EQ("{" + text.substr(kind), std::string("{") + c.expect) << c.fields;
    }
}

TEST(StateDoc, CountersNeverFallBelowTheBookOrTheDocument) {
    const struct {
        const char* counters;
        std::array<uint64_t, 3> book;  // the book's own next numbers
        std::array<uint64_t, 3> next;
    } cases[] = {
        // The document's ids are s1, t1, p1 and keeper 1.
        {R"({"tab":40})", {1, 1, 1}, {2, 40, 2}},
        {R"({"space":"9","tab":-4,"spawn":1.5})", {1, 1, 1}, {2, 2, 2}},
        {R"({"space":3,"tab":3,"spawn":3})", {7, 8, 9}, {7, 8, 9}},
        {R"(null)", {1, 1, 1}, {2, 2, 2}},
        {R"({"spawn":18446744073709551615})", {1, 1, 1}, {2, 2, 18446744073709551615u}},
    };
    for (const auto& c : cases) {
        IdBook book = IdBook::in_memory("u-1");
        book.next = c.book;
        auto s = Session::from_persisted(
            doc(fmt::format(R"({{"format":"brisel-mux-state/1","counters":{},
                "spaces":[{{"id":"s1","tabs":[{{"id":"t1","layout":{{"pane":"p1"}}}}]}}],
                "panes":[{{"id":"p1","tab":"t1","keeper":1}}]}})",
                            c.counters)),
            std::move(book), AgentRules::none(), NOW, NOW_MS);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->ids.next, c.next) << c.counters;
    }
    auto s = read(doc(pane_of(R"("keeper":18446744073709551615)")));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->ids.next_of(IdKind::Spawn), UINT64_MAX);
}

// Documents this brain never writes, each of which would otherwise leave a
// tab or pane in two places or a Space with no tab.
TEST(StateDoc, RepairsWhatTheLayoutsAndRecordsDisagreeOn) {
    const struct {
        const char* name;
        const char* spaces;
        const char* panes;
        const char* left;  // `describe` of the result, without tokens
    } cases[] = {
        {"a Space without tabs", R"([{"id":"s1","tabs":[]},{"id":"s2","tabs":"t1"}])", "[]", ""},
        {"a tab whose layout is not a tree",
         R"([{"id":"s1","tabs":[{"id":"t1","layout":{"pane":7}},{"id":"t2"},{"layout":{"pane":"p1"}}]}])",
         R"([{"id":"p1","tab":"t1"}])", ""},
        {"a tab id used by two Spaces",
         R"([{"id":"s1","tabs":[{"id":"t1","layout":{"pane":"p1"}}]},
             {"id":"s2","tabs":[{"id":"t1","layout":{"pane":"p2"}}]}])",
         R"([{"id":"p1","tab":"t1"},{"id":"p2","tab":"t1"}])",
         "space s2 tabs=[t1]\ntab t1 in s2 {\"pane\":\"p2\"}\npane p2 in t1\n"},
        {"a tab listed twice",
         R"([{"id":"s1","tabs":[{"id":"t1","layout":{"pane":"p1"}},{"id":"t1","layout":{"pane":"p1"}}]}])",
         R"([{"id":"p1","tab":"t1"}])",
         "space s1 tabs=[t1]\ntab t1 in s1 {\"pane\":\"p1\"}\npane p1 in t1\n"},
        {"a Space id used twice",
         R"([{"id":"s1","tabs":[{"id":"t1","layout":{"pane":"p1"}}]},
             {"id":"s1","tabs":[{"id":"t2","layout":{"pane":"p2"}}]}])",
         R"([{"id":"p1","tab":"t1"},{"id":"p2","tab":"t2"}])",
         "space s1 tabs=[t1]\ntab t1 in s1 {\"pane\":\"p1\"}\npane p1 in t1\n"},
        {"a pane laid out in another tab too",
         R"([{"id":"s1","tabs":[{"id":"t1","layout":{"pane":"p1"}},
             {"id":"t2","layout":{"split":"down","first":{"pane":"p1"},"second":{"pane":"p2"}}}]}])",
         R"([{"id":"p1","tab":"t1"},{"id":"p2","tab":"t2"}])",
         "space s1 tabs=[t1,t2]\ntab t1 in s1 {\"pane\":\"p1\"}\ntab t2 in s1 {\"pane\":\"p2\"}\n"
         "pane p1 in t1\npane p2 in t2\n"},
        {"a pane laid out twice in its tab",
         R"([{"id":"s1","tabs":[{"id":"t1","layout":{"split":"down","first":{"pane":"p1"},
             "second":{"split":"right","first":{"pane":"p2"},"second":{"pane":"p1"}}}}]}])",
         R"([{"id":"p1","tab":"t1"},{"id":"p2","tab":"t1"}])",
         "space s1 tabs=[t1]\ntab t1 in s1 {\"pane\":\"p2\"}\npane p2 in t1\n"},
        {"a later pane with the same id",
         R"([{"id":"s1","tabs":[{"id":"t1","layout":{"pane":"p1"}}]}])",
         R"([{"id":"p1","tab":"t1","label":"a"},{"id":"p1","tab":"t9"},{"id":5,"tab":"t1"}])", ""},
    };
    for (const auto& c : cases) {
        auto s = read(doc(fmt::format(R"({{"format":"brisel-mux-state/1","spaces":{},"panes":{}}})",
                                      c.spaces, c.panes)));
        ASSERT_TRUE(s.has_value()) << c.name;
        EXPECT_EQ(broken_invariant(*s), "") << c.name;
        std::string left;
        for (const auto& sp : s->spaces)
            left += fmt::format("space {} tabs=[{}]\n", sp.id, fmt::join(sp.tabs, ","));
        for (const auto& [id, t] : s->tabs)
            left += fmt::format("tab {} in {} {}\n", id, t.space, dump(t.layout.to_json()));
        for (const auto& [id, p] : s->panes) left += fmt::format("pane {} in {}\n", id, p.tab);
        EXPECT_EQ(left, c.left) << c.name;
    }
}

// Everything a pane stores, in the writer's order; what is only in memory
// stays out.
TEST(StateDoc, WritesEveryStoredFieldInOrder) {
    Session s(IdBook::in_memory("u-9"));
    ASSERT_TRUE(s.add_space(std::string("w"), std::string("/w")).has_value());
    PaneRec p("p4", "", 4, PaneKind::Argv);
    p.argv = {"claude", "--x"};
    p.keep_argv = true;
    p.label = "l";
    p.cwd = "/w";
    p.foreground_cwd = "/f";
    p.agent_cwd = "/a";
    p.title = "a title";
    p.layers.spawn = "claude";
    p.layers.hook = "claude";
    p.layers.hook_source = "zudev:pi";
    p.layers.argv = "claude";
    (void)p.refresh_agent(AgentRules::none(), NOW);
    p.hook_state = "blocked";
    p.hook_full = true;
    p.hook_at = NOW - milliseconds(2500) - std::chrono::microseconds(300);
    p.report_seqs = {{"z", 9}, {"a", 1}};
    p.wake = true;
    p.resume_waiting = true;
    p.seen = false;
    p.own = 3;
    ASSERT_TRUE(s.add_tab("s1", std::nullopt, std::move(p)).has_value());
    Space& sp = *s.space_mut("s1");
    sp.pending = PendingWorktree{"wt", doc(R"({"p":1})"), 1, 2};
    sp.checkout_folder = "/w";
    sp.checkout_facts = doc(R"({"branch":"main"})");
    sp.checkout_read_at = NOW;
    s.note_intent("x", 1);  // not empty: nothing noted

    EXPECT_EQ(written(s),
              R"({"format":"brisel-mux-state/1","instance_uuid":"u-9","keeper_boot_id":"",)"
              R"("counters":{"space":2,"tab":2,"spawn":1},"cleared":null,"theme":null,)"
              R"("shell":null,"spaces":[{"id":"s1","label":"w","named":"hand","cwd":"/w",)"
              R"("tokens":{},"worktree":null,"tabs":[{"id":"t1","label":"1",)"
              R"("layout":{"pane":"p4"}}]}],"panes":[{"id":"p4","tab":"t1","keeper":4,)"
              R"("kind":"argv","label":"l","cwd":"/w","foreground_cwd":"/f","agent":"claude",)"
              R"("agent_session":null,"seen":false,"tokens":{},"argv":["claude","--x"],)"
              R"("keep_argv":true,"spawn_agent":"claude",)"
              R"("hook":{"label":"claude","source":"zudev:pi"},"agent_status":"blocked",)"
              R"("hook_at_ms":1765999997500,"report_seqs":{"a":1,"z":9},"argv_agent":"claude",)"
              R"("wake":true,"resume_waiting":true,"agent_cwd":"/a"}]})");
}

TEST(StateDoc, WritesWhoClearedTheSession) {
    Session s(IdBook::in_memory("u-1"));
    s.note_intent("pane.close", 1766000000123);
    s.shell = std::vector<std::string>{};
    const Json written_doc = s.persisted(AgentRules::none(), NOW, NOW_MS);
    EXPECT_EQ(dump(written_doc["cleared"]), R"({"by":"pane.close","at_ms":1766000000123})");
    EXPECT_EQ(dump(written_doc["shell"]), "[]");
    auto back = read(written_doc);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->cleared, s.cleared);
    EXPECT_EQ(back->shell, std::vector<std::string>{});
    EXPECT_TRUE(back->spaces.empty());
}

}  // namespace
}  // namespace brisel_mux::serve::session
