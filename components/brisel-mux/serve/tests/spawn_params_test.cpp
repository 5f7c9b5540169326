// What a creating verb's request asks to start, and the environment its
// program is given.
#include <gtest/gtest.h>

#include "brisel_mux/serve/verbs/spawn.hpp"
#include "brisel_mux/serve/verbs/spawn_params.hpp"
#include "os/envset.hpp"

namespace brisel_mux::serve::verbs {
namespace {

using Json = base::json::Json;

Json parse(std::string_view text) {
    return Json::parse(text);
}

TEST(SpawnParams, EmptyParamsReadAsTheDefaults) {
    auto p = SpawnParams::read(Json::object());
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->argv);
    EXPECT_EQ(p->kind, SpawnKind::Unspecified);
    EXPECT_TRUE(p->env.empty());
    EXPECT_FALSE(p->cwd);
    EXPECT_FALSE(p->agent);
    EXPECT_EQ(p->cols, 80);
    EXPECT_EQ(p->rows, 25);
    EXPECT_FALSE(p->keep_argv);
    EXPECT_TRUE(SpawnParams::read(Json()));  // no params at all
}

TEST(SpawnParams, RefusalsNameWhatWasWrong) {
    const struct {
        const char* params;
        const char* message;
    } cases[] = {
        {R"({"argv": []})", "argv is empty"},
        {R"({"argv": "pwsh"})", "argv is a list of strings"},
        {R"({"argv": ["a", 1]})", "argv is a list of strings"},
        {R"({"argv": ["x"], "command": 5})", "command is a list of strings"},
        {R"({"command": []})", "argv is empty"},
        {R"({"kind": "Shell"})", R"(kind is shell, agent or argv, not "Shell")"},
        {R"({"kind": "a\"b"})", R"(kind is shell, agent or argv, not "a\"b")"},
        {R"({"env": {"A": "1", "B": 2}})", "env values are strings"},
        {R"({"env": ["A=1"]})", "env is an object of strings"},
        {R"({"env": {"A=B": "1"}})", "env names hold no = or NUL, and values no NUL"},
        {R"({"env": {"": "1"}})", "env names hold no = or NUL, and values no NUL"},
        {R"({"env": {"A\u0000": "1"}})", "env names hold no = or NUL, and values no NUL"},
        {R"({"env": {"A": "x\u0000y"}})", "env names hold no = or NUL, and values no NUL"},
    };
    for (const auto& c : cases) {
        auto p = SpawnParams::read(parse(c.params));
        ASSERT_FALSE(p) << c.params;
        EXPECT_EQ(p.error().code, "bad_params") << c.params;
        EXPECT_EQ(p.error().message, c.message) << c.params;
    }
}

TEST(SpawnParams, ArgvCommandKindAndSizes) {
    const struct {
        const char* params;
        std::optional<std::vector<std::string>> argv;
        SpawnKind kind;
        uint16_t cols;
        uint16_t rows;
        bool keep_argv;
    } cases[] = {
        {R"({"argv": ["pwsh"], "command": ["cmd"]})", std::vector<std::string>{"pwsh"},
         SpawnKind::Unspecified, 80, 25, false},
        {R"({"argv": null, "command": ["cmd"]})", std::vector<std::string>{"cmd"},
         SpawnKind::Unspecified, 80, 25, false},
        {R"({"kind": ""})", std::nullopt, SpawnKind::Unspecified, 80, 25, false},
        {R"({"kind": 3})", std::nullopt, SpawnKind::Unspecified, 80, 25, false},
        {R"({"kind": "agent"})", std::nullopt, SpawnKind::Agent, 80, 25, false},
        {R"({"cols": 1, "rows": 0})", std::nullopt, SpawnKind::Unspecified, 2, 1, false},
        {R"({"cols": 70000, "rows": -3})", std::nullopt, SpawnKind::Unspecified, 80, 25, false},
        {R"({"cols": 120.5, "rows": 65535})", std::nullopt, SpawnKind::Unspecified, 80, 65535,
         false},
        {R"({"keep_argv": "true"})", std::nullopt, SpawnKind::Unspecified, 80, 25, false},
        {R"({"keep_argv": true, "kind": "argv"})", std::nullopt, SpawnKind::Argv, 80, 25, true},
    };
    for (const auto& c : cases) {
        auto p = SpawnParams::read(parse(c.params));
        ASSERT_TRUE(p) << c.params << ": " << p.error().message;
        EXPECT_EQ(p->argv, c.argv) << c.params;
        EXPECT_EQ(p->kind, c.kind) << c.params;
        EXPECT_EQ(p->cols, c.cols) << c.params;
        EXPECT_EQ(p->rows, c.rows) << c.params;
        EXPECT_EQ(p->keep_argv, c.keep_argv) << c.params;
    }
}

TEST(SpawnParams, TheAgentComesFromAgentElseTheEnvironment) {
    const struct {
        const char* params;
        std::optional<std::string> agent;
    } cases[] = {
        {R"({"env": {"BRISEL_AGENT": " claude "}})", "claude"},
        {R"({"agent": "", "env": {"BRISEL_AGENT": " claude "}})", "claude"},
        {R"({"env": {"brisel_agent": "claude"}})", "claude"},
        {R"({"agent": "codex", "env": {"BRISEL_AGENT": "claude"}})", "codex"},
        {R"({"agent": "   "})", std::nullopt},
        {R"({"env": {"B": "1", "A": "2"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = SpawnParams::read(parse(c.params));
        ASSERT_TRUE(p) << c.params;
        EXPECT_EQ(p->agent, c.agent) << c.params;
    }
    auto ordered = SpawnParams::read(parse(R"({"env": {"B": "1", "A": "2"}, "cwd": "/w"})"));
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->env, (EnvPairs{{"B", "1"}, {"A", "2"}}));
    EXPECT_EQ(ordered->cwd, "/w");
}

TEST(PaneEnv, BuiltInsComeLastAndWinOverARequestNameInAnyCase) {
    const HookEnv hook{"/run/i/compat.sock", "/usr/bin/brisel-mux", "/usr/bin/brisel-mux"};
    const auto builtins = builtin_env(hook, "main", "p12", PanePlace{"s1", "t2"});
    const EnvPairs want_builtins = {
        {"ZUDEV_ENV", "1"},
        {"ZUDEV_PANE_ID", "p12"},
        {"ZUDEV_WORKSPACE_ID", "s1"},
        {"ZUDEV_TAB_ID", "t2"},
        {"ZUDEV_SOCKET_PATH", "/run/i/compat.sock"},
        {"ZUDEV_BIN_PATH", "/usr/bin/brisel-mux"},
        {"BRISEL_MUX_CLI", "/usr/bin/brisel-mux"},
        {"BRISEL_PANE", "main/p12"},
    };
    EXPECT_EQ(builtins, want_builtins);

    const auto merged = merge_env({{"zudev_pane_id", "p999"}, {"EDITOR", "vi"}}, builtins);
    ASSERT_EQ(merged.size(), builtins.size() + 1);
    EXPECT_EQ(merged.front(), (std::pair<std::string, std::string>{"EDITOR", "vi"}));
    EXPECT_EQ(std::count_if(merged.begin(), merged.end(),
                            [](const auto& p) { return p.second == "p999"; }),
              0);
    // Without the compat pair the block holds the request's own alone.
    EXPECT_EQ(merge_env({{"A", "1"}}, {}), (EnvPairs{{"A", "1"}}));
}

TEST(PaneEnv, TheBlockReadsBackAsTheKeeperReadsIt) {
    const auto block = env_block({{"B", "2"}, {"A", "é"}});
    auto list = os::envset::parse_utf8_block(block);
    ASSERT_TRUE(list);
    EXPECT_EQ(os::envset::narrow(*os::envset::lookup(*list, u"A")), "é");
    EXPECT_EQ(os::envset::narrow(*os::envset::lookup(*list, u"B")), "2");
}

}  // namespace
}  // namespace brisel_mux::serve::verbs
