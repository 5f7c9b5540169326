#include "brisel_mux/keeper/startup.hpp"

#include <sys/stat.h>
#include <fstream>

#include <regex>

#include <gtest/gtest.h>

#include "brisel_mux/cli.hpp"
#include "brisel_mux/keeper/test_faults.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::keeper {
namespace {

namespace fs = std::filesystem;
using e2e::Home;
using e2e::KeeperProcess;

TEST(SpawnDelay, ParsesWhereAndHowLong) {
    struct Case {
        std::string_view text;
        std::optional<SpawnDelay> want;
    };
    const Case cases[] = {
        {"keeper:250", SpawnDelay{250, false}},
        {"create-process:+7", SpawnDelay{7, true}},
        {"keeper:18446744073709551615", SpawnDelay{UINT64_MAX, false}},
        {"keeper:18446744073709551616", std::nullopt},
        {"keeper:", std::nullopt},
        {"keeper:+", std::nullopt},
        {"keeper:-5", std::nullopt},
        {"keeper:1:2", std::nullopt},
        {"Keeper:1", std::nullopt},
        {"keeper", std::nullopt},
        {"pane:5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SpawnDelay::parse(c.text), c.want) << c.text;
}

TEST(Unhex, TheKeepCommandLineRefusesANonceItDoesNotSpell) {
    const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return "/home/u";
        return std::nullopt;
    };
    auto parse = [&](std::vector<std::string_view> args) { return cli::parse_keep(args, env); };
    auto mixed = parse({"--adopt", " 0aFb "});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->options.adopt_nonce, (base::Bytes{0x0a, 0xfb}));
    for (std::string_view bad : {"", "abc", "zz"}) {
        auto refused = parse({"--adopt", bad});
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().text, "--adopt takes the nonce in hex");
    }
    const std::pair<std::vector<std::string_view>, std::string_view> refusals[] = {
        {{"--adopt", "0a", "--handoff-fault", "never-ready"},
         "--handoff-fault is for a successor on a test instance only"},
        {{"--instance", "test-a", "--handoff-fault", "never-ready"},
         "--handoff-fault is for a successor on a test instance only"},
        {{"--instance", "test-a", "--adopt", "0a", "--handoff-fault", "die-later"},
         "no handoff fault called `die-later`"},
    };
    for (const auto& [args, words] : refusals) {
        auto refused = parse(args);
        ASSERT_FALSE(refused) << words;
        EXPECT_EQ(refused.error().text, words);
    }
}

TEST(ReadToken, TakesSixtyFourHexDigitsAroundWhiteSpace) {
    test_support::TempDir dir;
    const std::string digits(64, 'a');
    struct Case {
        std::string content;
        bool ok;
    };
    const Case cases[] = {
        {digits, true},
        {"  " + std::string(64, 'F') + "\r\n", true},
        {digits.substr(1), false},
        {digits + "0", false},
        {std::string(63, 'a') + "g", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::ofstream(dir.path() / TOKEN_FILE) << c.content;
        auto token = read_token(dir.path());
        EXPECT_EQ(token.has_value(), c.ok) << c.content;
        if (!c.ok) {
            EXPECT_EQ(token.error().message(), "the keeper's token is not 64 hex digits");
        } else {
            EXPECT_TRUE((*token)[31] == 0xaa || (*token)[31] == 0xff);
        }
    }
    fs::remove(dir.path() / TOKEN_FILE);
    auto missing = read_token(dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
}

TEST(KeeperStartup, ASecondKeeperOfTheInstanceExitsWithThree) {
    Home home;
    KeeperProcess first(home, "test-two", {"--no-brain"});
    ASSERT_TRUE(first.serving()) << first.log();

    auto second = e2e::run_mux({"keep", "--instance", "test-two", "--no-brain"}, home.env());
    EXPECT_EQ(second.code, 3);
    // Without --log the keeper logs to standard error too; its answer comes last.
    EXPECT_TRUE(second.err.ends_with(
        "\nbrisel-mux keep: a keeper of instance `test-two` is already running\n"))
        << second.err;
    EXPECT_EQ(second.out, "");
}

std::string token_text(const Home& home, std::string_view instance) {
    return e2e::read_file(home.state_dir(instance) / TOKEN_FILE);
}

TEST(KeeperStartup, EachStartWritesAFreshOwnerOnlyToken) {
    Home home;
    std::string first_token;
    {
        KeeperProcess keeper(home, "test-token", {"--no-brain"});
        ASSERT_TRUE(keeper.serving()) << keeper.log();
        first_token = token_text(home, "test-token");
        // The socket listens a moment before the line is written.
        EXPECT_TRUE(e2e::eventually([&] {
            return keeper.log().find("serving KP on " + keeper.socket().string()) !=
                   std::string::npos;
        })) << keeper.log();
        // Every line: milliseconds since start in eight columns, then the pid.
        const std::string log = keeper.log();
        const std::string first_line = log.substr(0, log.find('\n'));
        EXPECT_TRUE(
            std::regex_match(first_line, std::regex(R"(\[ *[0-9]{1,8} ms pid=[0-9]+\] .+)")))
            << first_line;
        EXPECT_EQ(first_line.find(" ms pid="), 9u) << first_line;
    }
    ASSERT_EQ(first_token.size(), 64u);
    EXPECT_EQ(first_token.find_first_not_of("0123456789abcdef"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat((home.state_dir("test-token") / TOKEN_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(home.state_dir("test-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The first keeper was killed: its socket file stays behind, and the next
    // keeper replaces it along with the token.
    KeeperProcess again(home, "test-token", {"--no-brain"});
    ASSERT_TRUE(again.serving()) << again.log();
    EXPECT_TRUE(e2e::eventually([&] { return token_text(home, "test-token") != first_token; }));
    EXPECT_EQ(token_text(home, "test-token").size(), 64u);
}

TEST(KeeperStartup, AGivenStateFolderIsMadeOwnerOnly) {
    Home home;
    const fs::path state = home.path() / "deep" / "state";
    KeeperProcess keeper(home, "test-dir", {"--no-brain", "--state-dir", state.string()});
    ASSERT_TRUE(keeper.serving()) << keeper.log();
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(e2e::read_file(state / TOKEN_FILE).size(), 64u);
}

TEST(StateFolder, AFolderFoundOfAnotherModeIsRefusedAndLeftAsItIs) {
    test_support::TempDir dir;
    struct Case {
        std::string name;
        std::optional<mode_t> found;  // none: not there before
        std::string error;            // empty: made or taken, 0700 after
    };
    const std::string base = dir.path().string();
    const Case cases[] = {
        {"new/deeper", std::nullopt, ""},
        {"private", 0700, ""},
        {"shared", 0755, base + "/shared has mode 755; it must be 0700 (owner only)"},
        {"owner-read-only", 0500,
         base + "/owner-read-only has mode 500; it must be 0700 (owner only)"},
        {"group-written", 0770,
         base + "/group-written can be written by others (mode 770); it must be 0700"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir.path() / c.name;
        if (c.found) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(path.c_str(), *c.found), 0);
        }
        auto made = make_state_dir(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(made) << c.name << ": " << made.error().message();
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        } else {
            ASSERT_FALSE(made) << c.name;
            EXPECT_EQ(made.error().message(), c.error);
            EXPECT_EQ(st.st_mode & 07777, *c.found) << c.name;
        }
    }
}

TEST(KeeperStartup, AGivenStateFolderOfAnotherModeStopsTheKeeper) {
    Home home;
    const fs::path state = home.path() / "shared";
    ASSERT_EQ(::mkdir(state.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
    KeeperProcess keeper(home, "test-mode", {"--no-brain", "--state-dir", state.string()});
    EXPECT_EQ(keeper.wait_exit(std::chrono::seconds(10)), 1) << keeper.log();
    EXPECT_NE(keeper.log().find("the keeper did not start: cannot make the state directory " +
                                state.string() + ": " + state.string() +
                                " has mode 755; it must be 0700 (owner only)"),
              std::string::npos)
        << keeper.log();
}

TEST(KeeperStartup, AdoptingWithoutARunningKeeperFails) {
    Home home;
    auto r = e2e::run_mux({"keep", "--instance", "test-adopt", "--adopt", "0a0b0c0d"}, home.env());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.ends_with(
        "\nbrisel-mux: no keeper of instance `test-adopt` is running to take over from\n"))
        << r.err;
}

}  // namespace
}  // namespace brisel_mux::keeper
