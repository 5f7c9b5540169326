#include <gtest/gtest.h>

#include "brisel_mux/serve/verbs/read.hpp"
#include "brisel_mux/serve/verbs/search.hpp"
#include "test_support/eventually.hpp"
#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

base::Bytes bytes_of(std::string_view text) {
    return base::Bytes(text.begin(), text.end());
}

// Two Spaces: p1 runs as keeper number 1 and has printed three lines; p2
// is asleep.
struct ReadTest : VerbTest {
    ReadTest() {
        add_spaces({"one", "two"});
        {
            auto ref = brain->plane();
            auto& p2 = ref.plane.session().panes.at("p2");
            p2.keeper = 0;
            p2.dormant = true;
        }
        brain->start_pane(1, pane::Wire(80, 24, true, clock.now()), actor::StartSized{80, 24},
                          false);
        print("alpha\r\nBeta\r\ngamma");
    }
    void print(std::string_view text) {
        brain->pane_output(1, written, 0, 0, bytes_of(text), false);
        written += text.size();
    }
    // The answer to a request, waiting for one that the actor gives.
    Response answer(const std::string& method, Json params) {
        size_t before = conn->given().size();
        Request request{++next_id, method, std::move(params), std::nullopt};
        dispatch(brain, conn, request);
        std::optional<Response> got;
        EXPECT_TRUE(test_support::eventually([&] {
            auto given = conn->given();
            for (size_t i = before; i < given.size(); ++i) {
                if (given[i].response && given[i].response->id == request.id) {
                    got = given[i].response;
                    return true;
                }
            }
            return false;
        }));
        return got.value_or(Response{});
    }
    void set_agent(const std::string& id, std::optional<std::string> agent,
                   std::optional<std::string> label) {
        auto ref = brain->plane();
        auto& rec = ref.plane.session().panes.at(id);
        rec.agent = std::move(agent);
        rec.label = std::move(label);
    }
    uint64_t written = 0;
};

TEST_F(ReadTest, PaneReadAnswersBySourceAndFormat) {
    struct Case {
        const char* name;
        Json params;
        std::string code;  // empty: read
        std::string text;  // the text read, or the refusal's message
    };
    const Case cases[] = {
        {"defaults read the screen", {{"pane", "p1"}}, "", "alpha\nBeta\ngamma"},
        {"recent", {{"pane", "p1"}, {"source", "recent"}, {"lines", 2}}, "", "Beta\ngamma"},
        {"lines past the bound",
         {{"pane", "p1"}, {"source", "recent"}, {"lines", 50000}},
         "",
         "alpha\nBeta\ngamma"},
        {"lines negative",
         {{"pane", "p1"}, {"source", "recent"}, {"lines", -1}},
         "",
         "alpha\nBeta\ngamma"},
        {"lines as text",
         {{"pane", "p1"}, {"source", "recent"}, {"lines", "20"}},
         "",
         "alpha\nBeta\ngamma"},
        {"range", {{"pane", "p1"}, {"source", "range"}, {"first", 1}, {"count", 1}}, "", "Beta"},
        {"range without count",
         {{"pane", "p1"}, {"source", "range"}, {"first", 2}, {"lines", 1}},
         "",
         "gamma"},
        {"first past the end", {{"pane", "p1"}, {"source", "range"}, {"first", 900}}, "", ""},
        {"upper-case format reads text",
         {{"pane", "p1"}, {"format", "TEXT"}},
         "",
         "alpha\nBeta\ngamma"},
        {"unknown source",
         {{"pane", "p1"}, {"source", "Visible"}},
         "bad_params",
         "source is visible, recent, recent_unwrapped or range, not Visible"},
        {"asleep", {{"pane", "p2"}}, "failed", "p2 is asleep: its program is not running"},
        {"missing", {{"pane", "p9"}}, "not_found", "no pane \"p9\" here"},
        {"no pane named", Json::object(), "bad_params", "pane is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = answer("pane.read", c.params);
        if (c.code.empty()) {
            ASSERT_TRUE(r.result);
            const Json& read = (*r.result)["read"];
            EXPECT_EQ(read["text"], c.text);
            EXPECT_EQ(read["pane_id"], "p1");
            EXPECT_EQ(read["truncated"], false);
            EXPECT_EQ(read["offset"], written);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, c.code);
            EXPECT_EQ(r.error->message, c.text);
        }
    }
}

TEST_F(ReadTest, VtReadsRedrawTheScreenWhateverTheSource) {
    for (const char* source : {"visible", "range", "anything"}) {
        SCOPED_TRACE(source);
        auto r = answer("pane.read", {{"pane", "p1"}, {"format", "vt"}, {"source", source}});
        ASSERT_TRUE(r.result);
        const Json& read = (*r.result)["read"];
        EXPECT_EQ(read["source"], source);
        EXPECT_EQ(read["format"], "vt");
        EXPECT_NE(read["text"].get<std::string>().find("gamma"), std::string::npos);
    }
    // Inside a synchronized update the screen cannot be redrawn.
    print("\x1b[?2026h");
    auto r = answer("pane.read", {{"pane", "p1"}, {"format", "ansi"}});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, "failed");
    EXPECT_EQ(r.error->message, "the terminal is inside a synchronized update");
}

TEST_F(ReadTest, AgentTargetsResolveToOnePane) {
    add_spaces({"three"});
    set_agent("p1", "claude", "p3");
    set_agent("p2", "codex", "claude");
    set_agent("p3", "codex", std::nullopt);
    struct Case {
        const char* name;
        Json params;
        std::string id;  // empty: refused
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"a pane id beats a label", {{"target", "p3"}}, "p3", "", ""},
        {"agent and label of different panes",
         {{"target", "claude"}},
         "",
         "ambiguous_target",
         "2 panes answer to \"claude\": name one by its pane id"},
        {"by pane when target is no string", {{"target", 7}, {"pane", "p2"}}, "p2", "", ""},
        {"an empty target is missing",
         {{"target", ""}, {"pane", "p1"}},
         "",
         "bad_params",
         "target is missing"},
        {"case matters", {{"target", "Claude"}}, "", "not_found", "no agent \"Claude\" here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = resolve_target(*brain, c.params);
        if (!c.id.empty()) {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, c.id);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().code, c.code);
            EXPECT_EQ(found.error().message, c.message);
        }
    }
    // Agent and label of one pane count once.
    set_agent("p2", "solo", "solo");
    EXPECT_EQ(resolve_target(*brain, {{"target", "solo"}}).value(), "p2");
}

TEST_F(ReadTest, AgentReadReadsRecentLinesOfTheNamedPane) {
    set_agent("p1", "claude", "main");
    for (const char* target : {"claude", "main"}) {
        SCOPED_TRACE(target);
        auto r = answer("agent.read", {{"target", target}, {"lines", 1}, {"pane", "p2"}});
        ASSERT_TRUE(r.result);
        EXPECT_EQ((*r.result)["read"]["source"], "recent");
        EXPECT_EQ((*r.result)["read"]["text"], "gamma");
    }
    auto r = answer("agent.read", {{"target", "nobody"}});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, "not_found");
}

TEST_F(ReadTest, ALookDroppedWithItsActorIsAnswered) {
    auto pane = brain->pane(1);
    ASSERT_TRUE(pane);
    // The program ended and the actor with it, before the look arrived.
    pane->tell(pane::Stop{});
    pane->exited = true;
    // Looks that reach the actor while it ends are still run; wait until one
    // is let go unrun.
    ASSERT_TRUE(test_support::eventually([&] {
        auto ran = std::make_shared<std::atomic<int>>(0);  // 1: with a terminal, 2: without
        pane->tell(
            pane::LookNow{pane::Look([ran](brisel_vt::term::VtTerm* t) { *ran = t ? 1 : 2; })});
        test_support::eventually([&] { return *ran != 0; });
        return *ran == 2;
    }));
    // The look reaches an actor that has ended, or is let go unrun.
    on_actor(brain, conn, 77, {{"pane", "p1"}},
             [](const brisel_vt::term::VtTerm&, control::ReplySink&, uint64_t) { FAIL(); });
    ASSERT_TRUE(test_support::eventually([&] { return !conn->given().empty(); }));
    auto given = conn->given();
    ASSERT_TRUE(given.back().response && given.back().response->error);
    EXPECT_EQ(given.back().response->error->code, "not_found");
    EXPECT_EQ(given.back().response->error->message, "no pane \"p1\" here");
}

TEST_F(ReadTest, SearchFindsTerminalRowsFromTheOldest) {
    struct Case {
        const char* name;
        Json params;
        std::vector<uint64_t> lines;  // the matches' line numbers
        uint64_t total = 0;
        std::string code;
    };
    const Case cases[] = {
        {"without regard to case", {{"pane", "p1"}, {"query", "BETA"}}, {1}, 1, ""},
        {"case-sensitive",
         {{"pane", "p1"}, {"query", "beta"}, {"case_sensitive", true}},
         {},
         0,
         ""},
        {"case-sensitive finds its case",
         {{"pane", "p1"}, {"query", "Beta"}, {"case_sensitive", true}},
         {1},
         1,
         ""},
        {"limit keeps the last", {{"pane", "p1"}, {"query", "a"}, {"limit", 2}}, {1, 2}, 3, ""},
        {"asleep has no journal here", {{"pane", "p2"}, {"query", "a"}}, {}, 0, ""},
        {"unknown pane", {{"pane", "p99"}, {"query", "a"}}, {}, 0, "not_found"},
        {"no query", {{"pane", "p1"}, {"query", ""}}, {}, 0, "bad_params"},
        {"no pane", {{"query", "a"}}, {}, 0, "bad_params"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = answer("pane.search", c.params);
        if (!c.code.empty()) {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, c.code);
            continue;
        }
        ASSERT_TRUE(r.result);
        std::vector<uint64_t> lines;
        for (const auto& m : (*r.result)["matches"]) {
            EXPECT_EQ(m["in"], "terminal");
            lines.push_back(m["line"].get<uint64_t>());
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ((*r.result)["total"], c.total);
    }
}

TEST(SearchLinesTest, ThreeHundredMatchesGiveTheLastHundred) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) lines.push_back("hit " + std::to_string(i));
    lines.push_back("miss");
    auto out = search_lines(SearchAsk{"HIT", true, SEARCH_LIMIT}, lines);
    EXPECT_EQ(out["total"], 300);
    ASSERT_EQ(out["matches"].size(), 100u);
    EXPECT_EQ(out["matches"][0]["line"], 200);
    EXPECT_EQ(out["matches"][99]["text"], "hit 299");
}

TEST(SearchLinesTest, FoldingLowersBeyondAscii) {
    EXPECT_EQ(fold_case("ÉCOLE Straße ΑΒΓ ДОМ Ёж"), "école straße αβγ дом ёж");
    EXPECT_EQ(fold_case("bad \xff byte"), "bad \xff byte");
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
