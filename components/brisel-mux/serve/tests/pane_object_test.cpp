#include <gtest/gtest.h>

#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session {
namespace {

using base::json::Json;
using std::nullopt;

// A relay whose stable record and snapshot say which they are and when.
class FixedRelay final : public PaneRelay {
public:
    explicit FixedRelay(RelayIdentity who) : who_(std::move(who)) {}
    std::unique_ptr<PaneRelay> clone() const override {
        return std::make_unique<FixedRelay>(*this);
    }
    const RelayIdentity& identity() const override { return who_; }
    void mark_stale() override {}
    std::optional<Json> stable() const override { return Json{{"reading", "stable"}}; }
    std::optional<Json> snapshot(base::MonoTime now) const override {
        return Json{{"reading", "now"}, {"at", now.time_since_epoch().count()}};
    }

private:
    RelayIdentity who_;
};

TabMap tab_map() {
    TabMap tabs;
    tabs.emplace("t1", TabRec{"t1", "s1", "1", Node::pane("p3")});
    return tabs;
}

// A live pane whose relay speaks for it.
PaneRec bound_pane() {
    PaneRec p("p3", "t1", 3, PaneKind::Agent);
    p.layers.hook = "claude";
    p.layers.hook_source = "zudev:pi";
    p.agent_session =
        Json{{"kind", "id"}, {"source", "zudev:pi"}, {"agent", "claude"}, {"value", "abc"}};
    p.binding_epoch = 2;
    p.telemetry.reset(std::make_unique<FixedRelay>(RelayIdentity{.keeper = 3,
                                                                 .binding_epoch = 2,
                                                                 .source = "zudev:pi",
                                                                 .agent = "claude",
                                                                 .session = "abc"}));
    return p;
}

TEST(PaneObject, ANewShellPaneWholeAndInOrder) {
    const PaneRec p("p3", "t1", 3, PaneKind::Shell);
    EXPECT_EQ(base::json::dump(pane_object(tab_map(), p, AgentRules::none())),
              R"({"pane_id":"p3","terminal_id":"p3","workspace_id":"s1","tab_id":"t1",)"
              R"("label":null,"kind":"shell","cwd":null,"foreground_cwd":null,)"
              R"("at_prompt":false,"shared_codex":false,"title":null,"terminal_title":null,)"
              R"("agent":null,"display_agent":null,"agent_status":"unknown","agent_source":null,)"
              R"("agent_session":null,"seen":true,"tokens":{},"dormant":false,)"
              R"("resume_waiting":false,"content_offset":0,"last_output_at":0,)"
              R"("letters":{"own":0,"far":0,"queued":0,"bounced":0},"program_status":null,)"
              R"("progress":null,"last_exit":null,"last_failed":null,"last_command":null,)"
              R"("user_vars":{},"telemetry":null})");
}

TEST(PaneObject, FilledFields) {
    PaneRec p = bound_pane();
    p.label = "build";
    p.cwd = "/w";
    p.title = "t";
    p.agent = "claude";
    p.agent_source = AgentSource::Hook;
    p.own = 1;
    p.far = 2;
    p.queued = 3;
    p.bounced = 4;
    p.letters_since = 99;
    p.held = "busy";
    p.content_offset = 1ull << 40;
    p.program_status = ProgramStatus{.text = "never shown",
                                     .app = "app",
                                     .title = nullopt,
                                     .msg = "m",
                                     .progress = 40,
                                     .kind = ProgramKind::None,
                                     .state = ProgramState::Blocked};
    p.progress = Progress{ProgressState::Indeterminate, nullopt};
    p.marks = PromptMarks{
        .last_exit = -2, .last_command = "make", .at_prompt = true, .last_failed = true};
    p.user_vars = {{"b", "2"}, {"a", "1"}};
    p.tokens["k"] = Token{nullopt, "v", "me"};

    const Json o = pane_object(tab_map(), p, AgentRules::none());
    EXPECT_EQ(o["label"], "build");
    EXPECT_EQ(o["title"], o["terminal_title"]);
    EXPECT_EQ(o["agent"], "claude");
    EXPECT_EQ(o["display_agent"], "claude");
    EXPECT_EQ(o["agent_source"], "hook");
    EXPECT_EQ(o["agent_status"], "blocked");  // the program's own status
    EXPECT_EQ(o["at_prompt"], true);          // the marks speak
    EXPECT_EQ(o["content_offset"], uint64_t(1) << 40);
    EXPECT_EQ(base::json::dump(o["letters"]),
              R"({"own":1,"far":2,"queued":3,"bounced":4,"since":99,"held":"busy"})");
    EXPECT_EQ(
        base::json::dump(o["program_status"]),
        R"({"state":"blocked","kind":null,"msg":"m","app":"app","title":null,"progress":40})");
    EXPECT_EQ(base::json::dump(o["progress"]), R"({"state":"indeterminate","percent":null})");
    EXPECT_EQ(o["last_exit"], -2);
    EXPECT_EQ(o["last_failed"], true);
    EXPECT_EQ(o["last_command"], "make");
    EXPECT_EQ(base::json::dump(o["user_vars"]), R"({"a":"1","b":"2"})");
    EXPECT_EQ(base::json::dump(o["tokens"]), R"({"k":"v"})");
    EXPECT_EQ(base::json::dump(o["telemetry"]), R"({"reading":"stable"})");
    // Built twice, byte for byte the same.
    EXPECT_EQ(base::json::dump(o), base::json::dump(pane_object(tab_map(), p, AgentRules::none())));
}

TEST(PaneObject, EdgeCases) {
    const struct {
        const char* name;
        void (*change)(PaneRec&);
        const char* key;
        const char* json;
    } cases[] = {
        {"a tab gone from the map", [](PaneRec& p) { p.tab = "t9"; }, "workspace_id", R"("")"},
        {"a tab gone keeps its id", [](PaneRec& p) { p.tab = "t9"; }, "tab_id", R"("t9")"},
        {"a prompt without a code", [](PaneRec& p) { p.marks = PromptMarks{.at_prompt = true}; },
         "last_exit", "null"},
        {"a prompt without a failed flag",
         [](PaneRec& p) { p.marks = PromptMarks{.at_prompt = true}; }, "last_failed", "null"},
        {"a prompt seen", [](PaneRec& p) { p.marks = PromptMarks{.at_prompt = true}; }, "at_prompt",
         "true"},
        {"a dormant pane has no telemetry", [](PaneRec& p) { p.dormant = true; }, "telemetry",
         "null"},
        {"another binding epoch has no telemetry", [](PaneRec& p) { p.binding_epoch = 3; },
         "telemetry", "null"},
        {"no hook layer, no telemetry", [](PaneRec& p) { p.layers.hook.reset(); }, "telemetry",
         "null"},
        {"a status of kind none keeps its object",
         [](PaneRec& p) { p.program_status = ProgramStatus{.state = ProgramState::Clear}; },
         "program_status",
         R"({"state":"clear","kind":null,"msg":null,"app":null,"title":null,"progress":null})"},
        {"a finished agent reads done",
         [](PaneRec& p) {
             p.set_program_status(ProgramStatus{.state = ProgramState::Done}, base::MonoTime{});
         },
         "agent_status", R"("done")"},
    };
    for (const auto& c : cases) {
        PaneRec p = bound_pane();
        c.change(p);
        const Json o = pane_object(tab_map(), p, AgentRules::none());
        EXPECT_EQ(base::json::dump(o[c.key]), c.json) << c.name;
    }
}

TEST(PaneObject, TelemetryNowOnlyWhenTheRelaySpeaksForThePane) {
    PaneRec p = bound_pane();
    const base::MonoTime now = base::MonoTime{} + std::chrono::nanoseconds(5);
    EXPECT_EQ(base::json::dump(pane_telemetry(p, now)), R"({"reading":"now","at":5})");
    p.dormant = true;
    EXPECT_EQ(pane_telemetry(p, now), Json(nullptr));
    p = PaneRec("p3", "t1", 3, PaneKind::Shell);
    EXPECT_EQ(pane_telemetry(p, now), Json(nullptr));
}

TEST(SpaceWorktree, FromItsFourSources) {
    const Json own{{"branch", "own"}};
    const Json pending{{"branch", "pending"}};
    const Json facts{{"branch", "facts"}};
    const struct {
        const char* name;
        bool own, pending, folder, facts;
        Json expected;
    } cases[] = {
        {"its own value first", true, true, true, true, own},
        {"then the one being made", false, true, true, true, pending},
        {"then the checkout facts", false, false, true, true, facts},
        {"facts without a folder", false, false, false, true, nullptr},
        {"a folder without facts", false, false, true, false, nullptr},
        {"nothing", false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        Space s;
        if (c.own) s.worktree = own;
        if (c.pending) s.pending = PendingWorktree{"w", pending};
        if (c.folder) s.checkout_folder = "/repo";
        if (c.facts) s.checkout_facts = facts;
        EXPECT_EQ(client_worktree(s), c.expected) << c.name;
    }
    // A worktree still being made that has no value yet gives way.
    Space s;
    s.pending = PendingWorktree{"w", nullopt};
    s.checkout_folder = "/repo";
    s.checkout_facts = facts;
    EXPECT_EQ(client_worktree(s), facts);
}

}  // namespace
}  // namespace brisel_mux::serve::session
