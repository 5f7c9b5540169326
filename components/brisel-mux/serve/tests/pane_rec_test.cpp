#include "brisel_mux/serve/session/pane_rec.hpp"

#include <gtest/gtest.h>

#include "brisel_mux/serve/states.hpp"

namespace brisel_mux::serve::session {
namespace {

using base::json::Json;
using namespace std::chrono_literals;
using std::nullopt;

const base::MonoTime T0 = base::MonoTime{} + 1h;

// Detection and resume rules as small tables.
class TableRules final : public AgentRules {
public:
    std::optional<std::string> title_agent(std::string_view title) const override {
        if (title.find("Claude Code") != std::string_view::npos) return "claude";
        return nullopt;
    }
    std::optional<std::string> parse_agent_label(std::string_view text) const override {
        for (const char* known : {"claude", "codex", "pi"}) {
            if (text == known || text.ends_with(std::string("/") + known)) return known;
        }
        return nullopt;
    }
    std::optional<std::vector<std::string>> keep_flags(
        std::string_view agent, std::span<const std::string> args) const override {
        if (agent != "claude") return nullopt;
        std::vector<std::string> kept;
        for (const auto& a : args) {
            if (a.starts_with("--model")) kept.push_back(a);
        }
        return kept;
    }
};

const TableRules RULES;

// A relay that counts how often it was told the agent changed.
class CountingRelay final : public PaneRelay {
public:
    explicit CountingRelay(RelayIdentity who = {}) : who_(std::move(who)) {}
    std::unique_ptr<PaneRelay> clone() const override {
        return std::make_unique<CountingRelay>(*this);
    }
    const RelayIdentity& identity() const override { return who_; }
    void mark_stale() override { ++stale; }
    std::optional<Json> stable() const override { return nullopt; }
    std::optional<Json> snapshot(base::MonoTime) const override { return nullopt; }

    int stale = 0;

private:
    RelayIdentity who_;
};

PaneRec new_rec(uint64_t keeper = 1) {
    return PaneRec("p1", "t1", keeper, PaneKind::Shell);
}

TEST(PaneRec, ANewRecord) {
    const PaneRec live = new_rec(7);
    EXPECT_TRUE(live.seen);
    EXPECT_FALSE(live.dormant);
    EXPECT_FALSE(live.settled);
    EXPECT_FALSE(live.agent);
    EXPECT_FALSE(live.telemetry);
    EXPECT_EQ(live.status_word(RULES), "unknown");
    EXPECT_TRUE(new_rec(0).dormant);
}

TEST(PaneRec, AgentLayerPrecedence) {
    struct Case {
        const char* name;
        AgentLayers layers;
        std::optional<std::string> title;
        std::optional<Resolved> want;
    };
    auto layers = [](auto&&... set) {
        AgentLayers l;
        (set(l), ...);
        return l;
    };
    auto spawn = [](AgentLayers& l) { l.spawn = "claude"; };
    auto hook = [](AgentLayers& l) { l.hook = "codex"; };
    auto argv = [](AgentLayers& l) { l.argv = "pi"; };
    auto process = [](AgentLayers& l) { l.process = "aider"; };
    auto restored = [](AgentLayers& l) { l.restored = "gemini"; };
    auto prompt = [](AgentLayers& l) { l.at_prompt = true; };
    const std::optional<std::string> claude_title = "✳ Claude Code";

    const Case cases[] = {
        {"spawn beats a hook", layers(spawn, hook), nullopt,
         Resolved{"claude", AgentSource::Spawn}},
        {"hook beats argv", layers(hook, argv, process), nullopt,
         Resolved{"codex", AgentSource::Hook}},
        {"argv beats process", layers(argv, process), nullopt, Resolved{"pi", AgentSource::Argv}},
        {"process beats restored", layers(process, restored), claude_title,
         Resolved{"aider", AgentSource::Process}},
        {"process counts at the prompt", layers(process, prompt), nullopt,
         Resolved{"aider", AgentSource::Process}},
        {"restored beats the title", layers(restored), claude_title,
         Resolved{"gemini", AgentSource::Restored}},
        {"the title alone", layers(), claude_title, Resolved{"claude", AgentSource::Title}},
        {"a title naming no agent", layers(), "vim main.c", nullopt},
        {"at the prompt the title does not count", layers(prompt), claude_title, nullopt},
        {"at the prompt restored does not count", layers(restored, prompt), nullopt, nullopt},
        {"nothing", layers(), nullopt, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.layers.resolved(c.title, RULES), c.want);
    }
    EXPECT_EQ(layers().resolved(claude_title, AgentRules::none()), nullopt);
}

TEST(PaneRec, RefreshAgent) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the record's agent
        std::optional<std::string> spawn;   // the spawn layer
        std::optional<std::string> hook;    // the hook layer
        bool changed;
        std::optional<AgentSource> source;
        bool relay_stale;
        bool cleared_screen_and_held;
        bool cleared_hook_state;
    };
    const Case cases[] = {
        {"a first agent", nullopt, "claude", nullopt, true, AgentSource::Spawn, true, true, false},
        {"the same agent from another layer", "claude", nullopt, "claude", false, AgentSource::Hook,
         false, false, false},
        {"another agent", "claude", nullopt, "codex", true, AgentSource::Hook, true, true, false},
        {"the agent leaves", "claude", nullopt, nullopt, true, nullopt, true, true, true},
        {"still no agent", nullopt, nullopt, nullopt, false, nullopt, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRec rec = new_rec();
        rec.agent = c.before;
        if (c.before) rec.agent_source = AgentSource::Spawn;
        rec.layers.spawn = c.spawn;
        rec.layers.hook = c.hook;
        rec.screen_state = ScreenState{"busy", AgentState::Working};
        rec.held = "moving";
        rec.hook_state = "working";
        rec.hook_full = true;
        rec.telemetry.reset(std::make_unique<CountingRelay>());

        EXPECT_EQ(rec.refresh_agent(RULES, T0), c.changed);
        EXPECT_EQ(rec.agent, c.spawn ? c.spawn : c.hook);
        EXPECT_EQ(rec.agent_source, c.source);
        EXPECT_EQ(static_cast<CountingRelay*>(rec.telemetry.get())->stale, c.relay_stale ? 1 : 0);
        EXPECT_EQ(!rec.screen_state && !rec.held, c.cleared_screen_and_held);
        EXPECT_EQ(!rec.hook_state && !rec.hook_full, c.cleared_hook_state);
        EXPECT_EQ(rec.spawn_seen.name, c.spawn);
        EXPECT_EQ(rec.hook_seen.name, c.hook);
    }
}

TEST(PaneRec, SightingsFollowTheirLayer) {
    PaneRec rec = new_rec();
    EXPECT_EQ(rec.update_spawn_seen(T0), nullptr);

    rec.layers.spawn = "claude";
    Sighting* s = rec.update_spawn_seen(T0);
    ASSERT_EQ(s, &rec.spawn_seen);
    EXPECT_EQ(*s, (Sighting{"claude", T0, T0, 0, 0}));

    s->mark_a = 1;
    s->confirmed.reset();
    EXPECT_EQ(*rec.update_spawn_seen(T0 + 5s), (Sighting{"claude", T0, nullopt, 1, 0}))
        << "the same name leaves the sighting alone";
    EXPECT_EQ(*rec.agent_typed(T0 + 6s), (Sighting{"claude", T0, T0 + 6s, 1, 0}))
        << "a typed agent confirms its sighting";

    rec.layers.spawn = "codex";
    EXPECT_EQ(*rec.update_spawn_seen(T0 + 7s), (Sighting{"codex", T0 + 7s, T0 + 7s, 0, 0}));

    rec.layers.hook = "pi";
    EXPECT_EQ(rec.update_hook_seen(T0 + 8s)->name, "pi");
    rec.layers.hook.reset();
    EXPECT_EQ(rec.update_hook_seen(T0 + 9s), nullptr);
    EXPECT_EQ(rec.hook_seen.name, nullopt);
}

TEST(PaneRec, TypedAgent) {
    PaneRec rec = new_rec();
    EXPECT_TRUE(rec.typed_agent("claude", false, RULES, T0));
    EXPECT_EQ(rec.kind, PaneKind::Agent);
    EXPECT_EQ(rec.layers.spawn, "claude");
    EXPECT_EQ(rec.agent, "claude");
    EXPECT_EQ(rec.agent_source, AgentSource::Spawn);
    EXPECT_EQ(rec.spawn_seen, (Sighting{"claude", T0, nullopt, 0, 0}));

    EXPECT_FALSE(rec.typed_agent("claude", true, RULES, T0 + 1s));
    EXPECT_EQ(rec.spawn_seen, (Sighting{"claude", T0 + 1s, T0 + 1s, 0, 0}));

    // A hook naming another agent later does not take over.
    rec.layers.hook = "codex";
    EXPECT_FALSE(rec.refresh_agent(RULES, T0 + 2s));
    EXPECT_EQ(rec.agent, "claude");
    EXPECT_EQ(rec.agent_source, AgentSource::Spawn);
}

TEST(PaneRec, StateBy) {
    struct Case {
        const char* name;
        bool hook_full;
        std::optional<std::string> hook_state;
        std::optional<std::string> hook;  // the hook layer
        const char* hook_source;
        std::optional<ProgramState> program;
        std::optional<ScreenState> screen;
        std::optional<std::string> agent;
        bool dormant;
        AgentState state;
        const char* by;
    };
    using enum AgentState;
    const std::optional<ScreenState> busy = ScreenState{"busy", Working};
    const Case cases[] = {
        {"a partial hook yields to the program", false, "working", "pi", "zudev:pi",
         ProgramState::Idle, nullopt, "pi", false, Idle, "program:idle"},
        {"a full-lifecycle hook beats the program", true, "working", "pi", "zudev:pi",
         ProgramState::Idle, busy, "pi", false, Working, "hook:working"},
        {"brisel: is a full-lifecycle source too", true, "blocked", "opencode", "brisel:opencode",
         ProgramState::Working, nullopt, nullopt, false, Blocked, "hook:blocked"},
        {"hook_full for an agent that is not full-lifecycle", true, "working", "claude",
         "zudev:claude", ProgramState::Done, nullopt, nullopt, false, Idle, "program:done"},
        {"hook_full from another integration", true, "working", "pi", "other:pi",
         ProgramState::Blocked, nullopt, nullopt, false, Blocked, "program:blocked"},
        {"hook_full with a source naming another agent", true, "working", "pi", "zudev:kimi",
         nullopt, busy, nullopt, false, Working, "screen:busy"},
        {"the program beats the screen", false, nullopt, nullopt, "", ProgramState::Error, busy,
         nullopt, false, Idle, "program:error"},
        {"the screen beats a hook", false, "idle", "claude", "zudev:claude", nullopt, busy, nullopt,
         false, Working, "screen:busy"},
        {"a screen state without a word", false, nullopt, nullopt, "", nullopt,
         ScreenState{nullopt, Blocked}, nullopt, false, Blocked, "screen:fallback"},
        {"a hook alone", false, "blocked", "claude", "zudev:claude", nullopt, nullopt, nullopt,
         false, Blocked, "hook:blocked"},
        {"a hook's unknown word", false, "thinking", nullopt, "", nullopt, nullopt, nullopt, false,
         Unknown, "hook:thinking"},
        {"no source, agent codex", false, nullopt, nullopt, "", nullopt, nullopt, "codex", false,
         Unknown, "fallback"},
        {"no source, agent claude", false, nullopt, nullopt, "", nullopt, nullopt, "claude", false,
         Idle, "fallback"},
        {"no source, agent claude, dormant", false, nullopt, nullopt, "", nullopt, nullopt,
         "claude", true, Unknown, "fallback"},
        {"no source, an agent the rules do not know", false, nullopt, nullopt, "", nullopt, nullopt,
         "aider", false, Unknown, "fallback"},
        {"no source, no agent", false, nullopt, nullopt, "", nullopt, nullopt, nullopt, false,
         Unknown, "fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRec rec = new_rec();
        rec.hook_full = c.hook_full;
        rec.hook_state = c.hook_state;
        rec.layers.hook = c.hook;
        rec.layers.hook_source = c.hook_source;
        if (c.program) rec.program_status = ProgramStatus{.state = *c.program};
        rec.screen_state = c.screen;
        rec.agent = c.agent;
        rec.dormant = c.dormant;
        const Decided d = rec.state_by(RULES);
        EXPECT_EQ(d.state, c.state);
        EXPECT_EQ(state_by_text(d.by), c.by);
        EXPECT_EQ(rec.state(RULES), c.state);
    }
}

TEST(PaneRec, FullLifecycle) {
    struct Case {
        const char* source;
        const char* agent;
        bool full;
    };
    const Case cases[] = {
        {"zudev:pi", "pi", true},
        {"brisel:omp", "omp", true},
        {"zudev:kilo", "kilo", true},
        {"brisel:kimi", "kimi", true},
        {"zudev:opencode", "opencode", true},
        {"brisel:mastracode", "mastracode", true},
        {"zudev:claude", "claude", false},
        {"zudev:pi", "omp", false},
        {"zudev:pix", "pi", false},
        {"zudev:", "", false},
        {"other:pi", "pi", false},
        {"Zudev:pi", "pi", false},
        {"zudev:PI", "PI", false},
        {"pi", "pi", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(states::full_lifecycle(c.source, c.agent), c.full) << c.source << " " << c.agent;
    }
}

// Drives the state through the screen state, settling after each step.
TEST(PaneRec, SeenFollowsSettledStates) {
    struct Case {
        const char* name;
        std::vector<AgentState> states;
        bool seen_before;  // `seen` before the last step
        bool seen_after;
        const char* word_after;
    };
    using enum AgentState;
    const Case cases[] = {
        {"the first settle leaves seen alone", {Idle}, false, false, "done"},
        {"the first settle leaves seen set", {Working}, true, true, "working"},
        {"working to idle is a finish", {Working, Idle}, true, false, "done"},
        {"blocked to idle is a finish", {Blocked, Idle}, true, false, "done"},
        {"unknown to idle keeps seen set", {Unknown, Idle}, true, true, "idle"},
        {"unknown to idle keeps seen cleared", {Unknown, Idle}, false, false, "done"},
        {"idle to working sets seen", {Idle, Working}, false, true, "working"},
        {"idle to unknown sets seen", {Idle, Unknown}, false, true, "unknown"},
        {"working to blocked sets seen", {Working, Blocked}, false, true, "blocked"},
        {"the same state changes nothing", {Working, Working}, false, false, "working"},
        {"idle staying idle stays done", {Idle, Idle}, false, false, "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRec rec = new_rec();
        for (size_t i = 0; i < c.states.size(); ++i) {
            if (i + 1 == c.states.size()) rec.seen = c.seen_before;
            rec.screen_state = ScreenState{nullopt, c.states[i]};
            EXPECT_EQ(rec.settle(RULES), c.states[i]);
        }
        EXPECT_EQ(rec.settled, c.states.back());
        EXPECT_EQ(rec.seen, c.seen_after);
        EXPECT_EQ(rec.status_word(RULES), c.word_after);
    }
}

TEST(PaneRec, ProgramStatusClearsSeenOnAFirstFinish) {
    struct Case {
        std::optional<ProgramState> before;
        ProgramState next;
        bool seen_after;
    };
    using enum ProgramState;
    const Case cases[] = {
        {nullopt, Done, false}, {nullopt, Error, false}, {Working, Done, false},
        {Idle, Error, false},   {Done, Done, true},      {Error, Done, true},
        {Done, Error, true},    {nullopt, Idle, true},   {Working, Clear, true},
        {Done, Working, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before ? program_state_word(*c.before) : "none") + " → " +
                     std::string(program_state_word(c.next)));
        PaneRec rec = new_rec();
        if (c.before) rec.program_status = ProgramStatus{.state = *c.before};
        rec.set_program_status(ProgramStatus{.msg = "m", .state = c.next}, T0 + 1s);
        EXPECT_EQ(rec.seen, c.seen_after);
        EXPECT_EQ(rec.program_status->state, c.next);
        EXPECT_EQ(rec.program_status->msg, "m");
        EXPECT_EQ(rec.program_status_at, T0 + 1s);
    }
}

TEST(PaneRec, ProgramGoneDropsOnlyOlderWorkingOrBlocked) {
    struct Case {
        ProgramState state;
        base::MonoTime read_at;
        bool dropped;
    };
    using enum ProgramState;
    const Case cases[] = {
        {Working, T0 + 1ms, true},  {Blocked, T0 + 1ms, true}, {Working, T0, false},
        {Working, T0 - 1ms, false}, {Done, T0 + 1s, false},    {Idle, T0 + 1s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(program_state_word(c.state));
        PaneRec rec = new_rec();
        rec.set_program_status(ProgramStatus{.state = c.state}, T0);
        rec.program_gone(c.read_at);
        EXPECT_EQ(!rec.program_status, c.dropped);
    }
    PaneRec no_time = new_rec();
    no_time.program_status = ProgramStatus{.state = Working};
    no_time.program_gone(T0);
    EXPECT_TRUE(no_time.program_status) << "a status without a time is kept";
}

TEST(PaneRec, AtPromptPrefersTheTerminalsMarks) {
    PaneRec rec = new_rec();
    rec.layers.at_prompt = true;
    EXPECT_TRUE(rec.at_prompt());
    rec.marks = PromptMarks{};
    EXPECT_FALSE(rec.at_prompt());
    rec.layers.at_prompt = false;
    rec.marks->at_prompt = true;
    EXPECT_TRUE(rec.at_prompt());
}

TEST(PaneRec, ResumeLaunchAndFlags) {
    using Texts = std::vector<std::string>;
    struct Case {
        const char* name;
        Texts argv;
        Texts resume_flags;
        std::optional<Json> session;
        Texts launch;
        Texts flags_now;
    };
    const Json claude_session = {{"kind", "id"}, {"agent", "claude"}};
    const Case cases[] = {
        {"a command line is resumed as it is",
         {"/usr/bin/claude", "--model=x", "-p"},
         {"--old"},
         claude_session,
         {"/usr/bin/claude", "--model=x", "-p"},
         {"--model=x"}},
        {"a command line of another program keeps no flags",
         {"bash", "--model=x"},
         {"--old"},
         claude_session,
         {"bash", "--model=x"},
         {}},
        {"a command line without a bound session keeps no flags",
         {"claude", "--model=x"},
         {},
         nullopt,
         {"claude", "--model=x"},
         {}},
        {"flags the rules do not keep",
         {"codex", "--model=x"},
         {},
         Json{{"agent", "codex"}},
         {"codex", "--model=x"},
         {}},
        {"stored flags behind the session's agent",
         {},
         {"--model=y"},
         claude_session,
         {"claude", "--model=y"},
         {"--model=y"}},
        {"stored flags without an agent session",
         {},
         {"-a", "-b"},
         nullopt,
         {"", "-a", "-b"},
         {"-a", "-b"}},
        {"an agent session whose agent is not a string",
         {},
         {"-a"},
         Json{{"agent", 3}},
         {"", "-a"},
         {"-a"}},
        {"nothing to resume", {}, {}, claude_session, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRec rec = new_rec();
        rec.argv = c.argv;
        rec.resume_flags = c.resume_flags;
        rec.agent_session = c.session;
        EXPECT_EQ(rec.resume_launch(), c.launch);
        EXPECT_EQ(rec.resume_flags_now(RULES), c.flags_now);
    }
    PaneRec rec = new_rec();
    rec.argv = {"claude", "--model=x"};
    rec.agent_session = claude_session;
    EXPECT_EQ(rec.resume_flags_now(AgentRules::none()), Texts{})
        << "without rules no command line is recognised";
}

TEST(PaneRec, TelemetryBoundOnlyToItsOwnPaneAndSession) {
    const RelayIdentity who{5, 2, "zudev:pi", "pi", "abc"};
    auto bound = [&] {
        PaneRec rec = new_rec(5);
        rec.binding_epoch = 2;
        rec.layers.hook = "pi";
        rec.layers.hook_source = "zudev:pi";
        rec.agent_session =
            Json{{"kind", "id"}, {"source", "zudev:pi"}, {"agent", "pi"}, {"value", "abc"}};
        rec.telemetry.reset(std::make_unique<CountingRelay>(who));
        return rec;
    };
    struct Case {
        const char* name;
        void (*change)(PaneRec&);
        bool bound;
    };
    const Case cases[] = {
        {"as bound", [](PaneRec&) {}, true},
        {"no relay", [](PaneRec& r) { r.telemetry.reset(); }, false},
        {"dormant", [](PaneRec& r) { r.dormant = true; }, false},
        {"another keeper number", [](PaneRec& r) { r.keeper = 6; }, false},
        {"a later binding", [](PaneRec& r) { r.binding_epoch = 3; }, false},
        {"no hook layer", [](PaneRec& r) { r.layers.hook.reset(); }, false},
        {"another hook source", [](PaneRec& r) { r.layers.hook_source = "brisel:pi"; }, false},
        {"no agent session", [](PaneRec& r) { r.agent_session.reset(); }, false},
        {"a session of another kind", [](PaneRec& r) { (*r.agent_session)["kind"] = "path"; },
         false},
        {"another session", [](PaneRec& r) { (*r.agent_session)["value"] = "abd"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRec rec = bound();
        c.change(rec);
        EXPECT_EQ(rec.telemetry_bound(), c.bound);
    }
}

TEST(PaneRec, ACopySharesNoRelay) {
    PaneRec rec = new_rec();
    rec.telemetry.reset(std::make_unique<CountingRelay>());
    PaneRec copy = rec;
    ASSERT_TRUE(copy.telemetry);
    EXPECT_NE(copy.telemetry.get(), rec.telemetry.get());
    copy.telemetry->mark_stale();
    EXPECT_EQ(static_cast<CountingRelay*>(rec.telemetry.get())->stale, 0);
    EXPECT_EQ(static_cast<CountingRelay*>(copy.telemetry.get())->stale, 1);
}

}  // namespace
}  // namespace brisel_mux::serve::session
