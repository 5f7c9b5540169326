// Resuming a pane's agent: the refusals, the resume by restart, the typed
// resume with its folder line, and a Space's resume, over a brain whose
// keeper answers the start probe. The resume rules and the typing machine
// are stand-ins the tests install.
#include <filesystem>

#include <gtest/gtest.h>

#include "brisel_mux/serve/verbs/create.hpp"
#include "brisel_mux/serve/verbs/layouts.hpp"
#include "brisel_mux/serve/verbs/resume.hpp"
#include "test_support/temp_dir.hpp"
#include "verbs_keeper_fixture.hpp"

namespace brisel_mux::serve::verbs {
namespace {

using namespace keeper_fixture;
namespace kp = mux_proto::kp;
using Json = base::json::Json;
using Error = std::pair<std::string, std::string>;
using Words = std::vector<std::string>;

// "claude" and "codex" resume as [agent, "--resume", value]; codex may take
// the no-daemon flag.
struct Rules final : ResumeRules {
    std::optional<Words> resume_argv(const Json& session, const Words&) const override {
        const std::string agent = session.value("agent", "");
        if (agent != "claude" && agent != "codex") return std::nullopt;
        return Words{agent, "--resume", session.value("value", "")};
    }
    bool takes_no_daemon(const Words& argv) const override { return argv.front() == "codex"; }
    Words no_daemon(Words argv) const override {
        argv.insert(argv.begin() + 1, "--no-daemon");
        return argv;
    }
    std::optional<bool> codex_no_daemon() const override { return daemonless; }
    std::optional<bool> daemonless;
};

// The typing machine: keeps each line and answers `answer`.
struct Typed {
    std::mutex mu;
    std::vector<std::string> lines;
    std::vector<uint64_t> deadlines;
    control::Outcome answer = Json::object();
};

struct ResumeTest : VerbsTest {
    ResumeTest() {
        set_resume_rules(rules);
        set_line_typer([typed = typed](const std::shared_ptr<brain::Brain>&,
                                       const std::shared_ptr<pane::Pane>&, std::string,
                                       std::string line, uint64_t deadline, ResumeReply done) {
            control::Outcome answer;
            {
                std::lock_guard lock(typed->mu);
                typed->lines.push_back(std::move(line));
                typed->deadlines.push_back(deadline);
                answer = typed->answer;
            }
            done(std::move(answer));
        });
    }
    ~ResumeTest() override {
        set_resume_rules(nullptr);
        set_line_typer(nullptr);
    }

    std::string open_pane() {
        const uint64_t id = ++next;
        space_create(brain, job(id, "space.create", Json{{"argv", {"cat"}}}));
        return result(id)["root_pane"]["pane_id"].get<std::string>();
    }
    // A second pane beside `of`, in its Space.
    std::string split_pane(const std::string& of) {
        const uint64_t id = ++next;
        pane_split(brain, job(id, "pane.split", Json{{"of", of}, {"argv", {"cat"}}}));
        return result(id)["pane"]["pane_id"].get<std::string>();
    }
    void edit(const std::string& pane, const std::function<void(session::PaneRec&)>& change) {
        auto ref = brain->plane();
        change(ref.plane.session().panes.at(pane));
    }
    session::PaneRec rec(const std::string& pane) {
        auto ref = brain->plane();
        return ref.plane.session().panes.at(pane);
    }
    // A shell pane of `program` bound to a claude session `value`.
    std::string shell_pane(const std::string& program, const std::string& value = "s1") {
        const std::string pane = open_pane();
        edit(pane, [&](session::PaneRec& r) {
            r.argv = {program};
            r.agent_session = Json{{"agent", "claude"}, {"value", value}};
            r.resume_waiting = true;
        });
        return pane;
    }
    uint64_t resume(Json params) {
        const uint64_t id = ++next;
        pane_resume(brain, job(id, "pane.resume", std::move(params)));
        return id;
    }
    uint64_t resume_space(Json params) {
        const uint64_t id = ++next;
        space_resume(brain, job(id, "space.resume", std::move(params)));
        return id;
    }
    std::string space_of(const std::string& pane) {
        auto ref = brain->plane();
        const auto& s = ref.plane.session();
        return *s.space_of_tab(s.panes.at(pane).tab);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(typed->mu);
        return typed->lines;
    }

    std::shared_ptr<Rules> rules = std::make_shared<Rules>();
    std::shared_ptr<Typed> typed = std::make_shared<Typed>();
    uint64_t next = 100;
};

// --- Refusals ---

TEST_F(ResumeTest, RefusalsAnswerAtOnceAndTypeNothing) {
    struct Case {
        std::string name;
        std::function<void(session::PaneRec&)> setup;
        std::optional<bool> daemonless;
        Error error;  // "{}" stands for the pane id
    };
    const auto front = [](const std::string& agent) {
        return "pane {} has " + agent +
               " in front of its shell: a resume is typed only to the shell";
    };
    const Case cases[] = {
        {"no session",
         [](auto& r) { r.agent_session.reset(); },
         {},
         {"failed", "pane {} keeps no agent session to resume"}},
        {"codex in a shell",
         [](auto& r) {
             r.agent_session.reset();
             r.agent = "codex";
         },
         false,
         {"failed",
          "pane {} keeps no agent session to resume: no conversation recorded for this "
          "codex - start `codex resume` in it and pick one"}},
        {"codex, its own program, daemonless",
         [](auto& r) {
             r.agent_session.reset();
             r.agent = "codex";
             r.layers.argv = "codex";
         },
         true,
         {"failed",
          "pane {} keeps no agent session to resume: no conversation recorded for this "
          "codex - it is the pane's own program: start `codex --no-daemon resume` in a "
          "shell's pane and pick one there"}},
        {"no resume verb",
         [](auto& r) {
             r.agent_session = Json{{"agent", "pi"}};
         },
         {},
         {"failed", R"(no resume verb is known for {"agent":"pi"})"}},
        {"agent in the process layer",
         [](auto& r) { r.layers.process = "aider"; },
         {},
         {"failed", front("aider")}},
        {"agent reported by a hook",
         [](auto& r) { r.layers.hook = "pi"; },
         {},
         {"failed", front("pi")}},
        {"restored agent",
         [](auto& r) { r.layers.restored = "claude"; },
         {},
         {"failed", front("claude")}},
        {"a word no unknown shell reads safely",
         [](auto& r) {
             r.argv = {"cat"};
             r.agent_session = Json{{"agent", "claude"}, {"value", "$(touch MARK)"}};
         },
         {},
         {"failed", "pane {} runs cat, and its resume line cannot be spelled for it safely"}},
        {"a line feed",
         [](auto& r) {
             r.agent_session = Json{{"agent", "claude"}, {"value", "a\ntouch MARK"}};
         },
         {},
         {"failed", "the resume line holds a control character and is not typed"}},
    };
    for (const auto& c : cases) {
        const std::string pane = shell_pane("bash");
        edit(pane, c.setup);
        rules->daemonless = c.daemonless;
        std::string message = c.error.second;
        if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, pane);
        EXPECT_EQ(error(resume(Json{{"pane", pane}})), (Error{c.error.first, message})) << c.name;
        EXPECT_TRUE(rec(pane).resume_waiting) << c.name;
    }
    EXPECT_EQ(error(resume(Json{{"pane", "p99"}})), (Error{"not_found", R"(no pane "p99" here)"}));
    EXPECT_EQ(error(resume(Json::object())), (Error{"bad_params", "pane is missing"}));
    EXPECT_TRUE(lines().empty());
}

// --- Resume by restart ---

TEST_F(ResumeTest, AnAgentThatWasThePanesProgramIsRestarted) {
    test_support::TempDir dir("brisel-resume");
    struct Case {
        std::string agent;
        std::optional<bool> daemonless;
        std::optional<std::string> cwd;
        Words argv;
        bool instead_of;
    };
    const std::string gone = (dir.path() / "gone").string();
    const Case cases[] = {
        {"claude", {}, dir.path().string(), {"claude", "--resume", "s1"}, false},
        {"claude", {}, gone, {"claude", "--resume", "s1"}, true},
        {"codex", true, {}, {"codex", "--no-daemon", "--resume", "s1"}, false},
        {"codex", {}, {}, {"codex", "--resume", "s1"}, false},  // undecided: no flag
    };
    for (const auto& c : cases) {
        const std::string pane = open_pane();
        const uint64_t old = rec(pane).keeper;
        rules->daemonless = c.daemonless;
        edit(pane, [&](session::PaneRec& r) {
            r.argv = {c.agent};
            r.layers.argv = c.agent;
            r.agent_session = Json{{"agent", c.agent}, {"value", "s1"}};
            r.resume_waiting = true;
            r.cwd = c.cwd;
        });
        Json want = {{"type", "pane_resumed"}, {"argv", c.argv}, {"by", "restart"}};
        if (c.instead_of) want["instead_of"] = gone;
        EXPECT_EQ(result(resume(Json{{"pane_id", pane}, {"grace_ms", 900}})), want);
        EXPECT_FALSE(rec(pane).resume_waiting);
        EXPECT_NE(rec(pane).keeper, old);
        EXPECT_EQ(sink->of<kp::Spawn>().back().argv, c.argv);
        EXPECT_EQ(sink->of<kp::Close>().back().pane, old);
        EXPECT_EQ(sink->of<kp::Close>().back().grace_ms, 900u);
    }
    // The cleared mark goes out in a delta.
    bool cleared = false;
    for (const auto& d : client->deltas())
        cleared |= d.dump().find("\"resume_waiting\":false") != std::string::npos;
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(lines().empty());
}

TEST_F(ResumeTest, ARestartThatDoesNotStartKeepsTheMark) {
    const std::string pane = open_pane();
    edit(pane, [](session::PaneRec& r) {
        r.layers.argv = "claude";
        r.agent_session = Json{{"agent", "claude"}, {"value", "s1"}};
        r.resume_waiting = true;
    });
    struct Missing final : ResumeRules {
        std::optional<Words> resume_argv(const Json&, const Words&) const override {
            return Words{"missing"};
        }
    };
    set_resume_rules(std::make_shared<Missing>());
    EXPECT_EQ(error(resume(Json{{"pane", pane}})).first, "not_started");
    EXPECT_TRUE(rec(pane).resume_waiting);
    EXPECT_TRUE(rec(pane).dormant);
}

// --- Typed resume ---

TEST_F(ResumeTest, TypedResumeMovesTheShellToTheAgentsFolderFirst) {
    test_support::TempDir dir("brisel-resume");
    const std::string agent_dir = (dir.path() / "a dir" / "it's").string();
    const std::string quoted_dir = "'" + (dir.path() / "a dir").string() + "/it'\\''s'";
    const std::string plain = "'claude' '--resume' 's1'";
    const std::string moved = "cd " + quoted_dir + " && " + plain;
    struct Case {
        std::string name;
        std::string program;
        std::optional<std::string> agent_cwd, cwd;
        bool held = false, busy = false;
        std::string line;
        Json extra;  // the record's members past "by"
        std::optional<std::string> cwd_after;
    };
    const Case cases[] = {
        {"shell elsewhere",
         "bash",
         agent_dir,
         "/elsewhere",
         false,
         false,
         moved,
         {{"cwd", agent_dir}, {"moved_from", "/elsewhere"}},
         agent_dir},
        {"no known shell folder",
         "/bin/dash",
         agent_dir,
         {},
         false,
         false,
         moved,
         {{"cwd", agent_dir}, {"moved_from", nullptr}},
         agent_dir},
        {"already there",
         "bash",
         agent_dir,
         agent_dir,
         false,
         false,
         moved,
         {{"cwd", agent_dir}},
         agent_dir},
        {"already there, folder held", "bash", agent_dir, agent_dir, true, false, plain,
         Json::object(), agent_dir},
        {"held elsewhere",
         "-bash",
         agent_dir,
         "/elsewhere",
         true,
         false,
         moved,
         {{"cwd", agent_dir}, {"moved_from", "/elsewhere"}},
         agent_dir},
        {"a program in front",
         "bash",
         agent_dir,
         "/elsewhere",
         false,
         true,
         plain,
         {{"folder_unsure", true}},
         "/elsewhere"},
        {"no family",
         "cat",
         agent_dir,
         "/elsewhere",
         false,
         false,
         "claude --resume s1",
         {{"folder_unsure", true}},
         "/elsewhere"},
        {"no agent folder",
         "bash",
         {},
         "/elsewhere",
         false,
         false,
         plain,
         Json::object(),
         "/elsewhere"},
    };
    for (const auto& c : cases) {
        const std::string pane = shell_pane(c.program);
        edit(pane, [&](session::PaneRec& r) {
            r.agent_cwd = c.agent_cwd;
            r.cwd = c.cwd;
            r.cwd_reported = c.held;
            if (c.busy) r.marks = session::PromptMarks{};
        });
        const size_t before = lines().size();
        Json want = {
            {"type", "pane_resumed"}, {"argv", {"claude", "--resume", "s1"}}, {"by", "typed"}};
        want.update(c.extra);
        EXPECT_EQ(result(resume(Json{{"pane", pane}})), want) << c.name;
        ASSERT_EQ(lines().size(), before + 1) << c.name;
        EXPECT_EQ(lines().back(), c.line) << c.name;
        const auto after = rec(pane);
        EXPECT_FALSE(after.resume_waiting) << c.name;
        EXPECT_EQ(after.layers.spawn, "claude") << c.name;
        EXPECT_EQ(after.cwd, c.cwd_after) << c.name;
    }
}

TEST_F(ResumeTest, TheTypingGetsTheRequestsDeadline) {
    const std::pair<Json, uint64_t> cases[] = {
        {Json::object(), 10000},
        {Json{{"deadline_ms", 250}}, 250},
        {Json{{"deadline_ms", 0}}, 0},
        {Json{{"deadline_ms", -1}}, 10000},
        {Json{{"deadline_ms", 1.5}}, 10000},
        {Json{{"deadline_ms", "20"}}, 10000},
    };
    for (const auto& [params, deadline] : cases) {
        const std::string pane = shell_pane("bash");
        Json p = params;
        p["pane"] = pane;
        EXPECT_EQ(result(resume(p))["by"], "typed");
        std::lock_guard lock(typed->mu);
        EXPECT_EQ(typed->deadlines.back(), deadline) << params;
    }
}

TEST_F(ResumeTest, AFailedTypingAnswersTheFailureAndChangesNothing) {
    const std::string pane = shell_pane("bash");
    edit(pane, [](session::PaneRec& r) {
        r.agent_cwd = "/agent";
        r.cwd = "/shell";
    });
    typed->answer = control::Failure{"failed", "pane exited"};
    EXPECT_EQ(error(resume(Json{{"pane", pane}})), (Error{"failed", "pane exited"}));
    EXPECT_TRUE(rec(pane).resume_waiting);
    EXPECT_EQ(rec(pane).cwd, "/shell");
    EXPECT_FALSE(rec(pane).layers.spawn);
}

// --- space.resume ---

TEST_F(ResumeTest, SpaceResumeRefusals) {
    const std::string pane = shell_pane("bash");
    struct Case {
        Json params;
        Error error;
    };
    const Case cases[] = {
        {Json::object(), {"bad_params", "space is missing"}},
        {Json{{"space", 7}, {"workspace_id", space_of(pane)}}, {"bad_params", "space is missing"}},
        {Json{{"space", ""}}, {"not_found", R"(no Space "" here)"}},
        {Json{{"workspace_id", "s99"}}, {"not_found", R"(no Space "s99" here)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(error(resume_space(c.params)), c.error) << c.params;
    EXPECT_TRUE(rec(pane).resume_waiting);
}

TEST_F(ResumeTest, SpaceResumeResumesOrDismissesEveryWaitingPane) {
    // Three panes: one resumes, one fails, one does not wait.
    const auto make = [&] {
        const std::string good = shell_pane("bash");
        const std::string bad = split_pane(good);
        const std::string idle = split_pane(good);
        edit(bad, [](session::PaneRec& r) {
            r.agent_session = Json{{"agent", "pi"}};
            r.resume_waiting = true;
        });
        return std::tuple{good, bad, idle};
    };
    {
        auto [good, bad, idle] = make();
        const Json answer =
            result(resume_space(Json{{"space", space_of(good)}, {"dismiss", "yes"}}));
        EXPECT_EQ(
            answer["resumed"],
            (Json::array(
                {{{"pane_id", good}, {"argv", {"claude", "--resume", "s1"}}, {"by", "typed"}}})));
        EXPECT_EQ(answer["failed"],
                  (Json::array({{{"pane_id", bad},
                                 {"code", "failed"},
                                 {"message", R"(no resume verb is known for {"agent":"pi"})"}}})));
        EXPECT_FALSE(rec(good).resume_waiting);
        EXPECT_TRUE(rec(bad).resume_waiting);
        EXPECT_FALSE(rec(idle).resume_waiting);
        // The failed one is tried again; nothing else waits.
        EXPECT_EQ(result(resume_space(Json{{"workspace_id", space_of(good)}}))["failed"].size(),
                  1u);
    }
    {
        auto [good, bad, idle] = make();
        const size_t typed_before = lines().size();
        EXPECT_EQ(result(resume_space(Json{{"space", space_of(good)}, {"dismiss", true}})),
                  (Json{{"dismissed", 2}}));
        EXPECT_FALSE(rec(good).resume_waiting);
        EXPECT_FALSE(rec(bad).resume_waiting);
        EXPECT_EQ(lines().size(), typed_before);
        EXPECT_EQ(result(resume_space(Json{{"space", space_of(good)}})),
                  (Json{{"resumed", Json::array()}, {"failed", Json::array()}}));
        EXPECT_EQ(result(resume_space(Json{{"space", space_of(good)}, {"dismiss", true}})),
                  (Json{{"dismissed", 0}}));
    }
}

}  // namespace
}  // namespace brisel_mux::serve::verbs
