// The brain's start-up, run as the keeper runs it: what it needs from its
// token and its keeper's greeting, and how it says that it did not start.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "support/brain_e2e.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view NOT_STARTED = "brisel-mux: the brain did not start: ";

TEST(BrainStartup, AttachesWithItsTokenAndSaysSo) {
    FakeKeeper keeper;
    ASSERT_TRUE(keeper.start_brain({"--log", keeper.log_path().string()}));
    ASSERT_TRUE(keeper.wait_attached()) << keeper.text();
    const auto hello = keeper.hellos().at(0);
    EXPECT_EQ(hello.token, base::Bytes(keeper.token().begin(), keeper.token().end()));
    EXPECT_EQ(hello.kp_min, 1);
    EXPECT_EQ(hello.kp_max, 5);
    EXPECT_EQ(hello.brain_version, "0.3.5");
    EXPECT_TRUE(hello.candidacy.empty());
    EXPECT_TRUE(keeper.wait_text(fmt::format(
        "brain 0.3.5 of instance `test-fake` starting; keeper at {}", keeper.socket().string())))
        << keeper.text();
    EXPECT_TRUE(keeper.wait_text("attached: keeper fake-keeper, KP 5, build not named, boot " +
                                 std::string(16, 'b') + ", 0 panes"))
        << keeper.text();
    EXPECT_FALSE(keeper.wait_exit(200ms));
    // The token stays out of the log.
    EXPECT_EQ(keeper.text().find(base::to_hex(keeper.token())), std::string::npos);
}

TEST(BrainStartup, NamesTheKeepersBuild) {
    struct Case {
        std::string sha;
        std::string build;
    };
    const std::string forty = "0123abcd" + std::string(32, 'e');
    const Case cases[] = {
        {forty, "0123abcd"},
        {"0123abcd", "0123abcd"},
        {"", "not named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sha);
        Script script;
        script.welcome.keeper_sha = c.sha;
        FakeKeeper keeper(script);
        ASSERT_TRUE(keeper.start_brain());
        EXPECT_TRUE(keeper.wait_text("attached: keeper fake-keeper, KP 5, build " + c.build + ", "))
            << keeper.text();
    }
}

TEST(BrainStartup, ABrokenTokenStopsTheStart) {
    for (TokenForm form : {TokenForm::Missing, TokenForm::Short, TokenForm::NotHex, TokenForm::Open,
                           TokenForm::Symlink}) {
        SCOPED_TRACE(static_cast<int>(form));
        FakeKeeper keeper;
        keeper.write_token(form);
        ASSERT_TRUE(keeper.start_brain());
        EXPECT_EQ(keeper.wait_exit(), 1);
        EXPECT_NE(keeper.output().find(fmt::format("{}cannot read the keeper's token in {}: ",
                                                   NOT_STARTED, keeper.state_dir().string())),
                  std::string::npos)
            << keeper.output();
        EXPECT_TRUE(keeper.hellos().empty());
    }
}

TEST(BrainStartup, HowTheGreetingEnds) {
    struct Case {
        const char* name;
        Greeting greeting;
        std::string refusal;
        std::chrono::milliseconds refuse_for;
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string instance;
        std::optional<int> code;  // none: it attaches and serves
        std::string text;
    };
    const std::string another = "another brain is attached";
    const Case cases[] = {
        {"refused for a while",
         Greeting::Refuse,
         another,
         3000ms,
         {},
         {},
         "test-fake",
         std::nullopt,
         ""},
        {"always refused",
         Greeting::AlwaysRefuse,
         another,
         0ms,
         {},
         {},
         "test-fake",
         1,
         "the keeper refused: " + another},
        {"refused otherwise",
         Greeting::AlwaysRefuse,
         "not a brain of mine",
         0ms,
         {},
         {},
         "test-fake",
         1,
         "the keeper refused: not a brain of mine"},
        {"output first",
         Greeting::OutputFirst,
         "",
         0ms,
         {},
         {},
         "test-fake",
         1,
         "the keeper's first record: "},
        {"closed after the magic line",
         Greeting::CloseAfterMagic,
         "",
         0ms,
         {},
         {},
         "test-fake",
         1,
         "the keeper closed the pipe before its Welcome"},
        {"candidate fault on main",
         Greeting::Welcome,
         "",
         0ms,
         {},
         {"--candidate-fault", "never-commit"},
         "main",
         1,
         "candidate fault injection is allowed only for test instances"},
        {"candidacy of three digits",
         Greeting::Welcome,
         "",
         0ms,
         {"BRISEL_MUX_CANDIDATE=abc"},
         {},
         "test-fake",
         1,
         "BRISEL_MUX_CANDIDATE is not hex"},
        {"candidacy",
         Greeting::Welcome,
         "",
         0ms,
         {"BRISEL_MUX_CANDIDATE=ab12"},
         {},
         "test-fake",
         1,
         "this brain cannot run as an upgrade's candidate yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.greeting = c.greeting;
        script.refusal = c.refusal;
        script.refuse_for = c.refuse_for;
        FakeKeeper keeper(script, c.instance);
        ASSERT_TRUE(keeper.start_brain(c.args, c.env));
        if (!c.code) {
            ASSERT_TRUE(keeper.wait_attached()) << keeper.text();
            EXPECT_GE(keeper.refused(), 1);
            EXPECT_FALSE(keeper.wait_exit(100ms));
            continue;
        }
        EXPECT_EQ(keeper.wait_exit(), c.code) << keeper.text();
        EXPECT_NE(keeper.output().find(std::string(NOT_STARTED) + c.text), std::string::npos)
            << keeper.output();
        if (c.greeting == Greeting::AlwaysRefuse) {
            // Only "another brain" is tried again, for a while.
            if (c.refusal == another) {
                EXPECT_GT(keeper.refused(), 1);
            } else {
                EXPECT_EQ(keeper.refused(), 1);
            }
        }
    }
}

}  // namespace
}  // namespace brisel_mux::serve::testing
