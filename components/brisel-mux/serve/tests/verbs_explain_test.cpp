#include <gtest/gtest.h>

#include "brisel_mux/serve/session/agent_rules.hpp"
#include "brisel_mux/serve/verbs/explain.hpp"
#include "test_support/eventually.hpp"
#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

// Knows two agents by name, as the agent rules would.
class TwoAgents final : public session::AgentRules {
public:
    std::optional<std::string> parse_agent_label(std::string_view text) const override {
        if (text == "claude" || text == "codex") return std::string(text);
        return std::nullopt;
    }
};

// p1 runs and shows a prompt; p2 is asleep.
struct ExplainTest : VerbTest {
    ExplainTest() {
        add_spaces({"one", "two"});
        {
            auto ref = brain->plane();
            auto& session = ref.plane.session();
            session.agent_rules = &agents;
            auto& p2 = session.panes.at("p2");
            p2.keeper = 0;
            p2.dormant = true;
        }
        brain->start_pane(1, pane::Wire(80, 24, true, clock.now()), actor::StartSized{80, 24},
                          false);
        const std::string_view shown = "> ready";
        brain->pane_output(1, 0, 0, 0, base::Bytes(shown.begin(), shown.end()), false);
    }
    void set_agent(const std::string& id, std::optional<std::string> agent,
                   std::optional<session::ScreenState> published = std::nullopt) {
        auto ref = brain->plane();
        auto& rec = ref.plane.session().panes.at(id);
        rec.agent = std::move(agent);
        rec.screen_state = std::move(published);
    }
    Response answer(Json params) {
        Request request{++next_id, "agent.explain", std::move(params), std::nullopt};
        dispatch(brain, conn, request);
        std::optional<Response> got;
        EXPECT_TRUE(test_support::eventually([&] {
            for (const auto& g : conn->given()) {
                if (g.response && g.response->id == request.id) got = g.response;
            }
            return got.has_value();
        }));
        return got.value_or(Response{});
    }

    TwoAgents agents;
};

TEST_F(ExplainTest, RefusesPanesWithoutARunningAgent) {
    struct Case {
        const char* name;
        std::optional<std::string> p1_agent;
        std::optional<std::string> p2_agent;
        Json params;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no agent",
         std::nullopt,
         std::nullopt,
         {{"target", "p1"}},
         "failed",
         "pane p1 runs no agent"},
        {"no target", "claude", std::nullopt, Json::object(), "bad_params", "target is missing"},
        {"unknown name",
         "claude",
         std::nullopt,
         {{"target", "gemini"}},
         "not_found",
         "no agent \"gemini\" here"},
        {"asleep",
         std::nullopt,
         "claude",
         {{"target", "claude"}},
         "failed",
         "p2 is asleep: its program is not running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_agent("p1", c.p1_agent);
        set_agent("p2", c.p2_agent);
        auto got = answer(c.params);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->code, c.code);
        EXPECT_EQ(got.error->message, c.message);
    }
}

TEST_F(ExplainTest, WithoutManifestsTheFallbackDecidesAndNoRuleIsEvaluated) {
    using session::AgentState;
    struct Case {
        const char* name;
        std::string agent;
        Json target;
        std::optional<session::ScreenState> published;
        std::string state;
        std::string fallback;
        Json published_json;
    };
    const std::vector<Case> cases = {
        {"known agent, nothing published", "claude", "claude", std::nullopt, "idle",
         "default_known_agent_idle_fallback", nullptr},
        {"ambiguous agent, by pane id", "codex", "p1",
         session::ScreenState{"spinner", AgentState::Working}, "unknown", "codex_state_ambiguous",
         Json{{"state", "working"}, {"rule", "spinner"}}},
        {"unknown agent, published without a rule", "mystery", "mystery",
         session::ScreenState{std::nullopt, AgentState::Blocked}, "unknown", "unknown_agent",
         Json{{"state", "blocked"}, {"rule", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_agent("p1", c.agent, c.published);
        auto got = answer({{"target", c.target}});
        ASSERT_FALSE(got.error) << got.error->message;
        const Json want = {{"explain",
                            {{"pane_id", "p1"},
                             {"agent", c.agent},
                             {"state", c.state},
                             {"matched_rule", nullptr},
                             {"fallback_reason", c.fallback},
                             {"skip_state_update", false},
                             {"visible_idle", false},
                             {"visible_blocker", false},
                             {"visible_working", false},
                             {"manifest_version", nullptr},
                             {"manifests_hash", ""},
                             {"published", c.published_json},
                             {"evaluated_rules", Json::array()}}}};
        EXPECT_EQ(got.result.value_or(nullptr), want);
    }
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
