#include <gtest/gtest.h>

#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

struct TokensTest : VerbTest {
    TokensTest() {
        clock.set_wall(base::WallTime(std::chrono::milliseconds(NOW)));
        add_spaces({"one"});
        ok("session.subscribe");
        conn->clear();
    }
    session::TokenMap pane_tokens() {
        auto ref = brain->plane();
        return ref.plane.session().panes.at("p1").tokens;
    }
    session::TokenMap space_tokens() {
        auto ref = brain->plane();
        return ref.plane.session().space("s1")->tokens;
    }
    static constexpr uint64_t NOW = 1'700'000'000'000;
};

using Tokens = std::map<std::string, session::Token>;
session::Token token(std::string value, std::string source = "client",
                     std::optional<uint64_t> expires = std::nullopt) {
    return session::Token{expires, std::move(value), std::move(source)};
}

TEST_F(TokensTest, RefusalsSetAndRemoveNothing) {
    ok("pane.report_metadata", Json{{"pane", "p1"}, {"tokens", {{"keep", "1"}}}});
    conn->clear();
    struct Case {
        std::string method;
        Json params;
        std::string code;
        std::string message;
    };
    const std::string name128(128, 'n');
    const std::vector<Case> cases = {
        {"pane.report_metadata", Json{{"pane", "p1"}}, "bad_params", "tokens is an object"},
        {"pane.report_metadata", Json{{"pane", "p1"}, {"tokens", {1, 2}}}, "bad_params",
         "tokens is an object"},
        {"pane.report_metadata", Json{{"tokens", Json::object()}}, "bad_params", "pane is missing"},
        {"space.report_metadata", Json{{"tokens", Json::object()}, {"pane", "p1"}}, "bad_params",
         "space is missing"},
        {"workspace.report_metadata", Json{{"tokens", Json::object()}, {"space", ""}}, "bad_params",
         "space is missing"},
        {"pane.report_metadata", Json{{"tokens", Json::object()}, {"pane", "p9"}}, "not_found",
         R"(no pane "p9" here)"},
        {"space.report_metadata", Json{{"tokens", Json::object()}, {"workspace_id", "s9"}},
         "not_found", R"(no Space "s9" here)"},
        // The third member's name is too long: the first two are not applied.
        {"pane.report_metadata",
         Json{{"pane", "p1"}, {"tokens", {{"a", "1"}, {"keep", nullptr}, {name128 + "x", "3"}}}},
         "bad_params", "a token's name is 1 to 128 bytes"},
        {"pane.report_metadata", Json{{"pane", "p1"}, {"tokens", {{"", "1"}}}}, "bad_params",
         "a token's name is 1 to 128 bytes"},
        {"space.report_metadata",
         Json{{"space", "s1"}, {"tokens", {{"a", "1"}, {"b", std::string(1025, 'v')}}}},
         "bad_params", "a token's value is at most 1024 bytes"},
    };
    const auto before = describe();
    for (const auto& c : cases) {
        auto error = refused(c.method, c.params);
        EXPECT_EQ(error.code, c.code) << c.params;
        EXPECT_EQ(error.message, c.message) << c.params;
        EXPECT_EQ(describe(), before) << c.params;
    }
    EXPECT_TRUE(conn->events().empty());
}

TEST_F(TokensTest, ReportsSetRemoveAndExpireAsAsked) {
    const uint64_t DAY = 86'400'000;
    struct Case {
        Json params;  // "pane": "p1" is added
        Tokens after;
        bool delta;  // clients see values only, so an expiry alone sends none
    };
    const std::string name128(128, 'n');
    const std::string value1024(1024, 'v');
    const std::vector<Case> cases = {
        {Json{{"tokens", Json::object()}}, {}, false},
        {Json{{"tokens", {{"state", "busy"}}}, {"source", ""}}, {{"state", token("busy")}}, true},
        // The same again: no change.
        {Json{{"tokens", {{"state", "busy"}}}}, {{"state", token("busy")}}, false},
        {Json{{"tokens", {{"state", "busy"}}}, {"ttl_ms", 0}},
         {{"state", token("busy", "client", NOW + 1)}},
         false},
        // Without a ttl again the expiry goes.
        {Json{{"tokens", {{"state", "busy"}}}}, {{"state", token("busy")}}, false},
        {Json{{"tokens", {{"state", "idle"}}}, {"ttl_ms", 100000000}, {"source", "hook"}},
         {{"state", token("idle", "hook", NOW + DAY)}},
         true},
        {Json{{"tokens", {{"state", "idle"}}}, {"ttl_ms", -5}, {"source", "hook"}},
         {{"state", token("idle", "hook")}},
         false},
        {Json{{"tokens", {{"state", "idle"}}}, {"ttl_ms", 1.5}, {"source", "hook"}},
         {{"state", token("idle", "hook")}},
         false},
        {Json{{"tokens", {{"state", "idle"}}}, {"ttl_ms", "10"}, {"source", "hook"}},
         {{"state", token("idle", "hook")}},
         false},
        // null removes; removing a name that is not there changes nothing.
        {Json{{"tokens", {{"state", nullptr}, {"gone", 5}}}}, {}, true},
        {Json{{"tokens", {{"gone", nullptr}}}}, {}, false},
        {Json{{"tokens", {{name128, value1024}}}}, {{name128, token(value1024)}}, true},
        {Json{{"tokens", {{name128, nullptr}, {"x", "2"}}}}, {{"x", token("2")}}, true},
    };
    for (const auto& c : cases) {
        Json params = c.params;
        params["pane"] = "p1";
        conn->clear();
        EXPECT_EQ(ok("pane.report_metadata", params), Json::object()) << c.params;
        EXPECT_EQ(pane_tokens(), c.after) << c.params;
        EXPECT_EQ(!conn->events().empty(), c.delta) << c.params;
    }
}

TEST_F(TokensTest, SixtyFourTokensAreTheMost) {
    Json full = Json::object();
    for (int i = 0; i < 64; ++i) full["t" + std::to_string(i)] = "v";
    ok("space.report_metadata", Json{{"space", "s1"}, {"tokens", full}});
    const auto error = refused("workspace.report_metadata",
                               Json{{"workspace_id", "s1"}, {"tokens", {{"t64", "v"}}}});
    EXPECT_EQ(error.message, "at most 64 tokens");
    ok("workspace.report_metadata", Json{{"workspace_id", "s1"}, {"tokens", {{"t0", "w"}}}});
    ok("space.report_metadata", Json{{"space", "s1"}, {"tokens", {{"t1", nullptr}}}});
    const auto held = space_tokens();
    EXPECT_EQ(held.size(), 63u);
    EXPECT_EQ(held.at("t0").value, "w");
    EXPECT_TRUE(pane_tokens().empty());
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
