#include "brisel_mux/cli.hpp"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup lookup(Env env) {
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

const Env HOME = {{"HOME", "/home/u"}};

struct Run {
    int code;
    std::string out, err;
};

Run run(std::vector<std::string_view> args, Env env = HOME) {
    std::ostringstream o, e;
    const int code = run_cli(args, o, e, lookup(std::move(env)));
    return {code, o.str(), e.str()};
}

TEST(Cli, UsageTextHasItsSeventeenLinesAndNoFinalBreak) {
    const std::string usage = usage_text();
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 16);
    EXPECT_TRUE(usage.starts_with("usage: brisel-mux keep [--instance NAME]"));
    EXPECT_NE(usage.find("\n       brisel-mux launch [--instance NAME]"), std::string::npos);
    EXPECT_NE(usage.find("\ninside a mux pane, as \"$BRISEL_MUX_CLI\":\n       brisel-mux pane"),
              std::string::npos);
    EXPECT_TRUE(usage.ends_with("on codex's ChatGPT login)"));
}

TEST(Cli, VerbsWithoutAServiceAnswerOnStandardStreams) {
    struct Case {
        std::vector<std::string_view> args;
        int code;
        std::string out, err;
    };
    const std::string usage = usage_text() + "\n";
    const Case cases[] = {
        {{}, 2, "", usage},
        {{"help"}, 2, "", usage},
        {{"-h"}, 2, "", usage},
        {{"Keep"}, 2, "", usage},
        {{"version"}, 0, "brisel-mux 0.3.5\n", ""},
        {{"--version", "extra"}, 0, "brisel-mux 0.3.5\n", ""},
        {{"attach", "--stdio"}, 2, "", "brisel-mux attach: not part of this build yet\n"},
        {{"stop"}, 2, "", "brisel-mux stop: not part of this build yet\n"},
        {{"restart-brain"}, 2, "", "brisel-mux restart-brain: not part of this build yet\n"},
        {{"peers", "whoami"}, 2, "", "brisel-mux peers: not part of this build yet\n"},
        {{"--instance", "a", "list"}, 2, "", "brisel-mux --instance: not part of this build yet\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Cli, DelegatedStatusAboveAByteBecomesOne) {
    EXPECT_EQ(cli::delegated_status(0), 0);
    EXPECT_EQ(cli::delegated_status(255), 255);
    EXPECT_EQ(cli::delegated_status(300), 1);
}

TEST(Cli, RefusedCommandLinesEndInTheUsageForm) {
    struct Case {
        std::vector<std::string_view> args;
        Env env;
        std::string refusal;
    };
    const Env bad_env_instance = {{"HOME", "/h"}, {"BRISEL_MUX_INSTANCE", "no/slash"}};
    const Case cases[] = {
        {{"keep", "--log"}, HOME, "--log needs a value"},
        {{"keep", "--daemonize"}, HOME, "`--daemonize` is not a flag of keep"},
        {{"serve", "--no-brain"}, HOME, "`--no-brain` is not a flag of serve"},
        {{"launch", "--report"}, HOME, "--report needs a value"},
        {{"keep", "--handoff-fault", "never-ready", "--instance", "test-a"},
         HOME,
         "--handoff-fault is for a successor on a test instance only"},
        {{"keep", "--adopt", "0a0b", "--handoff-fault", "never-ready"},
         HOME,
         "--handoff-fault is for a successor on a test instance only"},
        {{"keep", "--handoff-fault", "Never-Ready"}, HOME, "no handoff fault called `Never-Ready`"},
        // Values are checked as they are read, before the instance is.
        {{"keep", "--spawn-delay", "keeper:"},
         bad_env_instance,
         "--spawn-delay takes create-process:MS or keeper:MS, not `keeper:`"},
        {{"keep", "--spawn-delay", "keeper:-5"},
         bad_env_instance,
         "--spawn-delay takes create-process:MS or keeper:MS, not `keeper:-5`"},
        {{"keep", "--spawn-delay", "keeper:250", "--instance", "main"},
         HOME,
         "--spawn-delay is for a test instance only"},
        {{"keep", "--any-brain"}, HOME, "--any-brain is for a test instance only"},
        {{"keep", "--adopt", "0g"}, HOME, "--adopt takes the nonce in hex"},
        {{"keep", "--adopt", "abc"}, HOME, "--adopt takes the nonce in hex"},
        {{"serve", "--compact-after-ms", "1.5"},
         HOME,
         "--compact-after-ms takes milliseconds, not `1.5`"},
        {{"serve", "--compact-after-ms", "-1"},
         HOME,
         "--compact-after-ms takes milliseconds, not `-1`"},
        {{"serve", "--idle-exit-after-s", " 5"},
         HOME,
         "--idle-exit-after-s takes seconds, not ` 5`"},
        {{"serve", "--candidate-fault", "Slow-Commit"},
         HOME,
         "no candidate fault called `Slow-Commit`"},
        // What a refusal quotes cannot drive the terminal it is shown on.
        {{"keep", "--instance",
          "a\x1b]0;owned\x07"
          "b"},
         HOME,
         "`a\\x1b]0;owned\\x07b` is not an instance name: use 1 to 48 letters, digits, `_`, "
         "`.` or `-`, not starting with `.` or `-`"},
        {{"launch", "--\x1b[2J"}, HOME, "`--\\x1b[2J` is not a flag of launch"},
        {{"keep", "--handoff-fault", "never\r\n"}, HOME, "no handoff fault called `never\\r\\n`"},
        {{"serve", "--compact-after-ms", "1\x9b"},
         HOME,
         "--compact-after-ms takes milliseconds, not `1\\x9b`"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.code, 2) << c.refusal;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brisel-mux: " + c.refusal + "\n" + usage_text() + "\n");
    }
}

TEST(Cli, InstanceNamesAreCheckedNotSkipped) {
    auto empty_flag =
        cli::parse_keep(std::vector<std::string_view>{"--instance", ""}, lookup(HOME));
    ASSERT_FALSE(empty_flag);
    EXPECT_TRUE(empty_flag.error().usage);

    Env empty_env = HOME;
    empty_env["BRISEL_MUX_INSTANCE"] = "";
    EXPECT_FALSE(cli::parse_launch({}, lookup(empty_env)));

    // Given on the command line, a bad variable is never looked at.
    Env bad_env = HOME;
    bad_env["BRISEL_MUX_INSTANCE"] = "bad name";
    auto given =
        cli::parse_launch(std::vector<std::string_view>{"--instance", "w1"}, lookup(bad_env));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->instance.name(), "w1");

    Env named = HOME;
    named["BRISEL_MUX_INSTANCE"] = "work";
    auto from_env = cli::parse_launch({}, lookup(named));
    ASSERT_TRUE(from_env);
    EXPECT_EQ(from_env->instance.name(), "work");
    EXPECT_EQ(from_env->state_dir, "/home/u/.local/state/brisel/mux/work");
}

TEST(Cli, StateFolderNeedsAHomeOrAnOption) {
    auto r = run({"keep", "--no-brain"}, Env{});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "brisel-mux: no LOCALAPPDATA (or HOME) to keep the state in; pass --state-dir\n");

    auto given = cli::parse_keep(std::vector<std::string_view>{"--state-dir", "/s"}, lookup({}));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->options.state_dir, "/s");
    EXPECT_EQ(given->options.instance.name(), "main");
}

TEST(Cli, KeepBrainOptionsTheLastOneWins) {
    const auto own = keeper::BrainCommand::own_serve().program;
    struct Case {
        std::vector<std::string_view> args;
        std::optional<keeper::BrainCommand> brain;
    };
    const Case cases[] = {
        {{}, keeper::BrainCommand{own, {"serve"}}},
        {{"--brain-arg", "a", "--brain-arg", "b"}, keeper::BrainCommand{own, {"serve", "a", "b"}}},
        {{"--brain", "X", "--no-brain"}, std::nullopt},
        {{"--no-brain", "--brain", "X"}, keeper::BrainCommand{"X", {}}},
        {{"--brain", "X", "--brain-arg", "-v"}, keeper::BrainCommand{"X", {"-v"}}},
        {{"--brain-arg", "a", "--no-brain"}, std::nullopt},
        // A value option takes the next argument whatever it looks like.
        {{"--log", "--no-brain"}, keeper::BrainCommand{own, {"serve"}}},
        // A bare name is found on PATH later; a relative path is taken from
        // the folder `keep` starts in, not from the brain's state folder.
        {{"--brain", "sub/brain"},
         keeper::BrainCommand{std::filesystem::current_path() / "sub/brain", {}}},
        {{"--brain", "/opt/brain"}, keeper::BrainCommand{"/opt/brain", {}}},
    };
    for (const auto& c : cases) {
        auto parsed = cli::parse_keep(c.args, lookup(HOME));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->options.brain, c.brain);
    }
    auto logged =
        cli::parse_keep(std::vector<std::string_view>{"--log", "--no-brain"}, lookup(HOME));
    EXPECT_EQ(logged->options.log, std::filesystem::path("--no-brain"));
}

TEST(Cli, KeepTestInstrumentsOnTestInstances) {
    auto fault =
        cli::parse_keep(std::vector<std::string_view>{"--handoff-fault", "fail-dry-run", "--adopt",
                                                      "0a0b", "--instance", "test-"},
                        lookup(HOME));
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->options.handoff_fault, keeper::HandoffFault::FailDryRun);
    EXPECT_EQ(fault->options.adopt_nonce, (base::Bytes{0x0a, 0x0b}));

    auto delay =
        cli::parse_keep(std::vector<std::string_view>{"--spawn-delay", "create-process:+40",
                                                      "--instance", "test-b", "--any-brain"},
                        lookup(HOME));
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->spawn_delay, (keeper::SpawnDelay{40, true}));
    EXPECT_TRUE(delay->options.any_brain);
}

TEST(Cli, ServeOptionsAndTheirDefaults) {
    Env env = HOME;
    env["BRISEL_MUX_STATE_DIR"] = "/state";
    env["BRISEL_MUX_KEEPER_PIPE"] = "/run/k.sock";
    auto plain = cli::parse_serve({}, lookup(env));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->state_dir, "/state");
    EXPECT_EQ(plain->keeper_pipe, "/run/k.sock");
    EXPECT_EQ(plain->compact_after, std::chrono::milliseconds(60000));
    EXPECT_EQ(plain->idle_exit, std::nullopt);

    auto set = cli::parse_serve(
        std::vector<std::string_view>{"--compact-after-ms", "+1500", "--idle-exit-after-s", "0",
                                      "--candidate-fault", "slow-commit", "--keeper-pipe", "/p",
                                      "--state-dir", "/s"},
        lookup(env));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->compact_after, std::chrono::milliseconds(1500));
    EXPECT_EQ(set->idle_exit, std::nullopt);
    EXPECT_EQ(set->candidate_fault, "slow-commit");
    EXPECT_EQ(set->keeper_pipe, "/p");
    EXPECT_EQ(set->state_dir, "/s");

    auto idle =
        cli::parse_serve(std::vector<std::string_view>{"--idle-exit-after-s", "90"}, lookup(HOME));
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->idle_exit, std::chrono::seconds(90));
    EXPECT_TRUE(idle->keeper_pipe.ends_with("/brisel/mux/main/keeper.sock"));
}

TEST(Cli, ServeAnswersAFailedStartWithItsReason) {
    // The brain installs its own log; the test's comes back afterwards.
    base::log::ScopedLogger scoped(nullptr);
    test_support::TempDir dir("brisel-serve");
    const std::string state = dir.path().string();
    const std::string log = (dir.path() / "brain.log").string();
    struct Case {
        std::vector<std::string_view> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"serve", "--instance", "main", "--candidate-fault", "never-commit"},
         "brisel-mux: the brain did not start: candidate fault injection is allowed only for test "
         "instances\n"},
        {{"serve", "--instance", "test-serve", "--state-dir", state, "--keeper-pipe", "/none",
          "--log", log},
         // The listeners come before the token: a brain started by hand
         // stops at them.
         "brisel-mux: the brain did not start: BRISEL_MUX_BRAIN_FD names no listening socket of "
         "instance test-serve: a brain is started by its keeper (brisel-mux keep), which hands it "
         "the instance's sockets\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
}

TEST(Cli, LaunchPassesEverythingAfterTheSeparator) {
    auto parsed = cli::parse_launch(
        std::vector<std::string_view>{"--report", "r.txt", "--", "--log", "k.log", "--"},
        lookup(HOME));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->keeper_args, (std::vector<std::string>{"--log", "k.log", "--"}));
    EXPECT_EQ(parsed->report, std::filesystem::path("r.txt"));
}

}  // namespace
}  // namespace brisel_mux
