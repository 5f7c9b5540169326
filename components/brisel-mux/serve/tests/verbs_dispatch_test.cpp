#include <gtest/gtest.h>

#include "brisel_mux/serve/verbs/dispatch.hpp"
#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

using DispatchTest = VerbTest;

TEST_F(DispatchTest, NamesTheBrainDoesNotServeAreUnknownQuotedAsSent) {
    struct Case {
        std::string method;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"MUX.INFO", R"(no method "MUX.INFO" here)"},
        {"mux.info ", R"(no method "mux.info " here)"},
        {"Session.Subscribe", R"(no method "Session.Subscribe" here)"},
        {"no.such", R"(no method "no.such" here)"},
        {"", R"(no method "" here)"},
        {"a\"b\\c\n", R"(no method "a\"b\\c\n" here)"},
        // Methods of the API whose verbs this brain does not serve yet.
        {"mux.upgrade", R"(no method "mux.upgrade" here)"},
        {"keeper.upgrade", R"(no method "keeper.upgrade" here)"},
        {"peers.send", R"(no method "peers.send" here)"},
        {"pane.get", R"(no method "pane.get" here)"},
        {"fs.read", R"(no method "fs.read" here)"},
        {"telemetry.read", R"(no method "telemetry.read" here)"},
    };
    for (const auto& c : cases) {
        auto error = refused(c.method, Json::object());
        EXPECT_EQ(error.code, "unknown_verb") << c.method;
        EXPECT_EQ(error.message, c.message) << c.method;
    }
}

TEST_F(DispatchTest, MuxInfoAnswersTheBrainsReportUnchanged) {
    EXPECT_EQ(ok("mux.info"), brain->info());
}

TEST_F(DispatchTest, ParamsThatAreNotAnObjectReadAsNone) {
    add_spaces({"one"});
    for (const Json& params : {Json(nullptr), Json::array({"s1"}), Json("s1"), Json(3)}) {
        auto error = refused("space.rename", params);
        EXPECT_EQ(error.code, "bad_params");
        EXPECT_EQ(error.message, "space is missing");
    }
}

TEST_F(DispatchTest, ControlRunsHeldAndUnheldMethodsWhileNoUpgradeHolds) {
    add_spaces({"one"});
    for (std::string method : {"mux.info", "space.rename"}) {
        conn->clear();
        control(brain, conn, Request{7, method, Json{{"space", "s1"}}, std::nullopt});
        auto given = conn->given();
        ASSERT_EQ(given.size(), 1u) << method;
        ASSERT_TRUE(given[0].response);
        EXPECT_EQ(given[0].response->id, 7u);
        EXPECT_FALSE(given[0].response->error) << method;
    }
    EXPECT_TRUE(is_unheld("session.subscribe"));
    EXPECT_TRUE(is_unheld("pane.signal"));
    EXPECT_FALSE(is_unheld("pane.rename"));
    EXPECT_FALSE(is_unheld("mux.configure"));
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
