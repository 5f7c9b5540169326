#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "brisel_mux/serve/verbs/type.hpp"
#include "test_support/eventually.hpp"
#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

namespace kp = mux_proto::kp;

base::Bytes bytes_of(std::string_view text) {
    return base::Bytes(text.begin(), text.end());
}
std::string text_of(const base::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Two Spaces: p1 runs as keeper number 1 and has printed a prompt; p2 is
// asleep.
struct TypeTest : VerbTest {
    TypeTest() {
        add_spaces({"one", "two"});
        {
            auto ref = brain->plane();
            auto& p2 = ref.plane.session().panes.at("p2");
            p2.keeper = 0;
            p2.dormant = true;
        }
        pane = brain->start_pane(1, pane::Wire(80, 24, true, clock.now()),
                                 actor::StartSized{80, 24}, false);
        print("$ ");
    }
    void print(std::string_view text) {
        brain->pane_output(1, written, 0, 0, bytes_of(text), false);
        written += text.size();
    }
    // Sends a request; the actor may answer it later.
    uint64_t send(const std::string& method, Json params) {
        Request request{++next_id, method, std::move(params), std::nullopt};
        dispatch(brain, conn, request);
        return request.id;
    }
    std::optional<Response> response(uint64_t id) {
        for (const auto& g : conn->given()) {
            if (g.response && g.response->id == id) return g.response;
        }
        return std::nullopt;
    }
    // Waits for the answer, moving the clock on so that timed looks fall due.
    Response answer(uint64_t id) {
        std::optional<Response> got;
        EXPECT_TRUE(test_support::eventually([&] {
            got = response(id);
            if (!got) clock.advance(std::chrono::milliseconds(50));
            return got.has_value();
        }));
        return got.value_or(Response{});
    }
    // What the brain typed into the pane, one entry per input.
    std::vector<std::string> typed() {
        std::vector<std::string> out;
        for (const auto& input : sink->of<kp::Input>()) out.push_back(text_of(input.bytes));
        return out;
    }

    std::shared_ptr<pane::Pane> pane;
    uint64_t written = 0;
};

TEST_F(TypeTest, SendKeysTypesOrRefusesBeforeAnything) {
    struct Case {
        const char* name;
        Json params;
        std::string code;   // empty: answered {}
        std::string typed;  // the one input, or the refusal's message
    };
    const Case cases[] = {
        {"ctrl+c", {{"pane", "p1"}, {"keys", {"ctrl+c"}}}, "", "\x03"},
        {"C-c", {{"pane", "p1"}, {"keys", {"C-c"}}}, "", "\x03"},
        {"enter and a letter", {{"pane", "p1"}, {"keys", {"ENTER", "A"}}}, "", "\rA"},
        {"shift+tab", {{"pane", "p1"}, {"keys", {"shift+tab"}}}, "", "\x1b[Z"},
        {"up, normal cursor keys", {{"pane", "p1"}, {"keys", {"up"}}}, "", "\x1b[A"},
        {"no keys", {{"pane", "p1"}, {"keys", Json::array()}}, "", ""},
        {"a bad name types nothing, not even the Enter",
         {{"pane", "p1"}, {"keys", {"enter", "nosuchkey"}}},
         "invalid_key",
         "unsupported key nosuchkey"},
        {"two key pieces",
         {{"pane", "p1"}, {"keys", {"ctrl+x+y"}}},
         "invalid_key",
         "unsupported key ctrl+x+y"},
        {"keys missing", {{"pane", "p1"}}, "bad_params", "keys is missing"},
        {"keys not texts",
         {{"pane", "p1"}, {"keys", {1}}},
         "bad_params",
         "keys is a list of strings"},
        {"no pane", {{"keys", {"a"}}}, "bad_params", "pane is missing"},
        {"asleep",
         {{"pane", "p2"}, {"keys", {"a"}}},
         "failed",
         "p2 is asleep: its program is not running"},
        {"unknown", {{"pane", "p9"}, {"keys", {"a"}}}, "not_found", "no pane \"p9\" here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->clear();
        auto got = answer(send("pane.send_keys", c.params));
        if (c.code.empty()) {
            ASSERT_FALSE(got.error);
            EXPECT_EQ(*got.result, Json::object());
            if (c.typed.empty()) {
                EXPECT_TRUE(typed().empty());
            } else {
                EXPECT_EQ(typed(), std::vector<std::string>{c.typed});
            }
        } else {
            ASSERT_TRUE(got.error);
            EXPECT_EQ(got.error->code, c.code);
            EXPECT_EQ(got.error->message, c.typed);
            EXPECT_TRUE(typed().empty());
        }
    }
}

TEST_F(TypeTest, CursorKeysFollowTheProgramsSwitch) {
    print("\x1b[?1h");
    EXPECT_FALSE(answer(send("pane.send_keys", {{"pane", "p1"}, {"keys", {"up"}}})).error);
    print("\x1b[?1l");
    EXPECT_FALSE(answer(send("pane.send_keys", {{"pane", "p1"}, {"keys", {"up"}}})).error);
    EXPECT_EQ(typed(), (std::vector<std::string>{"\x1bOA", "\x1b[A"}));
}

TEST_F(TypeTest, RunPastesThenPressesEnter) {
    struct Case {
        const char* name;
        std::string setup;  // printed first
        std::string paste;
    };
    const Case cases[] = {
        {"plain", "", "echo hi"},
        {"bracketed paste", "\x1b[?2004h", "\x1b[200~echo hi\x1b[201~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->clear();
        print(c.setup);
        auto got = answer(send("pane.run", {{"pane", "p1"}, {"text", "echo hi"}}));
        ASSERT_FALSE(got.error) << got.error->message;
        EXPECT_EQ(*got.result, Json::object());
        EXPECT_EQ(typed(), (std::vector<std::string>{c.paste, "\r"}));
    }
}

TEST_F(TypeTest, WithAnInputFieldEnterWaitsForItToSettleAtMostThirtySeconds) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool field;                           // the recogniser sees an input field
        std::optional<milliseconds> settles;  // after the paste; none: never
        milliseconds enter;                   // Enter this long after the paste
    };
    const std::vector<Case> cases = {
        {"no field", false, std::nullopt, milliseconds(30)},
        {"settles", true, milliseconds(400), milliseconds(400)},
        {"never settles", true, std::nullopt, milliseconds(30'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->clear();
        struct Seen {
            std::atomic<int> looks{0};
            std::atomic<size_t> chars{0};
            base::MonoTime pasted{};
            std::optional<base::MonoTime> entered;
            std::optional<control::Outcome> outcome;
            std::mutex mu;
        };
        auto seen = std::make_shared<Seen>();
        Prompting prompting;
        prompting.recognise = [this, seen, field = c.field](const brisel_vt::term::VtTerm&) {
            seen->pasted = clock.now();
            return field ? std::optional(PromptProfile{"codex", milliseconds(300)}) : std::nullopt;
        };
        prompting.settled = [seen, settles = c.settles](const brisel_vt::term::VtTerm*,
                                                        const PromptProfile&, size_t chars,
                                                        SettleState&, base::MonoTime now) {
            seen->chars = chars;
            if (settles && now - seen->pasted >= *settles) return true;
            ++seen->looks;  // counted only when another look follows
            return false;
        };
        type_text(
            brain, pane, "p1", "h\u00e9llo", 0,
            [this, seen](control::Outcome outcome) {
                std::lock_guard lock(seen->mu);
                seen->entered = clock.now();
                seen->outcome = std::move(outcome);
            },
            prompting);
        auto done = [&] {
            std::lock_guard lock(seen->mu);
            return seen->outcome.has_value();
        };
        ASSERT_TRUE(test_support::eventually([&] { return typed().size() == 1; }));
        // The clock moves from one due look to the next, each run before it
        // moves again: the first at 30 ms, or at 50 ms with a field; then
        // every 50 ms, or straight to the 30 s limit for a field that never
        // settles.
        milliseconds step(c.field ? 50 : 30);
        const milliseconds then(c.settles ? 50 : 29'950);
        for (int n = 0; n < 20 && !done(); ++n) {
            const int before = seen->looks;
            clock.advance(step);
            ASSERT_TRUE(test_support::eventually([&] { return done() || seen->looks > before; }));
            step = then;
        }
        ASSERT_TRUE(test_support::eventually(done));
        std::lock_guard lock(seen->mu);
        EXPECT_FALSE(std::holds_alternative<control::Failure>(*seen->outcome));
        EXPECT_EQ(*seen->entered - seen->pasted, c.enter);
        EXPECT_EQ(typed(), (std::vector<std::string>{"h\u00e9llo", "\r"}));
        if (c.field)
            EXPECT_EQ(seen->chars, 5u);
        else
            EXPECT_EQ(seen->looks, 0);
    }
}

TEST_F(TypeTest, RunWaitsForQuietOrTheDeadline) {
    // Output goes on: nothing is typed before the deadline.
    const auto id = send("pane.run", {{"pane", "p1"}, {"text", "x"}, {"deadline_ms", 500}});
    for (int i = 0; i < 4; ++i) {
        clock.advance(std::chrono::milliseconds(100));
        print(".");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(typed().empty());
    }
    EXPECT_FALSE(answer(id).error);
    EXPECT_EQ(typed(), (std::vector<std::string>{"x", "\r"}));
}

TEST_F(TypeTest, RunRefusals) {
    struct Case {
        const char* name;
        Json params;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"text missing", {{"pane", "p1"}}, "bad_params", "text is missing"},
        {"text a number", {{"pane", "p1"}, {"text", 3}}, "bad_params", "text is missing"},
        {"asleep",
         {{"pane", "p2"}, {"text", "x"}},
         "failed",
         "p2 is asleep: its program is not running"},
        {"no pane", {{"text", "x"}}, "bad_params", "pane is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = refused("pane.run", c.params);
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(got.message, c.message);
    }
    EXPECT_TRUE(typed().empty());
}

TEST_F(TypeTest, AnExitedProgramGetsNothingTyped) {
    pane->exited = true;
    auto got = answer(send("pane.run", {{"pane", "p1"}, {"text", "x"}}));
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->code, "failed");
    EXPECT_EQ(got.error->message, "the pane's program has exited");
    EXPECT_TRUE(typed().empty());
}

TEST_F(TypeTest, RunRecordsTheTypedAgent) {
    EXPECT_FALSE(
        answer(send("pane.run", {{"pane", "p1"}, {"text", "claude"}, {"agent", "claude"}})).error);
    auto got = ok("agent.get", {{"target", "claude"}});
    EXPECT_EQ(got["type"], "agent_info");
    EXPECT_EQ(got["agent"]["pane_id"], "p1");
    EXPECT_EQ(got["agent"]["agent"], "claude");
}

TEST_F(TypeTest, PromptAnswersWithTheAgentRecord) {
    {
        auto ref = brain->plane();
        ref.plane.session().panes.at("p1").label = "helper";
    }
    auto got = answer(send("agent.prompt", {{"target", "helper"}, {"text", ""}}));
    ASSERT_FALSE(got.error) << got.error->message;
    EXPECT_EQ((*got.result)["type"], "agent_prompted");
    const Json& agent = (*got.result)["agent"];
    EXPECT_EQ(agent["name"], "helper");
    EXPECT_EQ(agent["focused"], false);
    EXPECT_EQ(agent["interactive_ready"], true);
    EXPECT_EQ(agent["state_change_seq"], 0);
    EXPECT_EQ(typed(), (std::vector<std::string>{"", "\r"}));

    auto asleep = refused("agent.prompt", {{"target", "p2"}, {"text", "x"}});
    EXPECT_EQ(asleep.message, "p2 is asleep: its program is not running");
    EXPECT_EQ(refused("agent.prompt", {{"target", "p1"}, {"text", 1}}).message, "text is missing");
    EXPECT_EQ(ok("agent.get", {{"target", "p2"}})["agent"]["interactive_ready"], false);
    EXPECT_EQ(refused("agent.get", {{"target", "nobody"}}).code, "not_found");
}

// ------------------------------------------------------------ input numbers

struct InputTest : brain::testing::BrainTest {
    std::vector<uint64_t> numbers() {
        std::vector<uint64_t> out;
        for (const auto& input : sink->of<kp::Input>()) {
            EXPECT_EQ(input.client, brain::Brain::INPUT_CLIENT);
            out.push_back(input.input_seq);
        }
        return out;
    }
    uint64_t wall_micros() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   clock.wall_now().time_since_epoch())
            .count();
    }
    uint64_t mark() {
        auto ref = brain->plane();
        return ref.plane.session().ids.input_seq;
    }
};

TEST_F(InputTest, NumbersFollowTheWallClockAndKeepRising) {
    const uint64_t start = wall_micros();
    brain->type_into(1, bytes_of("a"));
    EXPECT_EQ(mark(), start + session::IdBook::INPUT_BLOCK);
    brain->type_into(1, bytes_of("b"));  // the same microsecond
    clock.set_wall(clock.wall_now() - std::chrono::seconds(5));
    brain->type_into(1, bytes_of("c"));  // the clock went back
    clock.set_wall(clock.wall_now() + std::chrono::seconds(10));
    brain->type_into(2, bytes_of("d"));
    EXPECT_EQ(numbers(), (std::vector<uint64_t>{start, start + 1, start + 2, start + 5'000'000}));
    EXPECT_EQ(mark(), start + session::IdBook::INPUT_BLOCK);  // written once
    EXPECT_EQ(sink->of<kp::Input>().back().pane, 2u);
}

TEST_F(InputTest, PastTheMarkTheMarkMovesOn) {
    const uint64_t start = wall_micros();
    brain->type_into(1, bytes_of("a"));
    clock.set_wall(clock.wall_now() + std::chrono::minutes(11));
    brain->type_into(1, bytes_of("b"));
    EXPECT_EQ(mark(), start + 660'000'000 + session::IdBook::INPUT_BLOCK);
}

TEST_F(InputTest, AnEnterTellsTheAgentsTable) {
    brain->type_into(4, bytes_of("x"));
    EXPECT_FALSE(brain->agents().noted(4));
    brain->type_into(4, bytes_of("x\r"));
    EXPECT_TRUE(brain->agents().noted(4));
}

TEST_F(InputTest, ManyThreadsReachTheKeeperInRisingOrder) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10'000; ++i) brain->type_into(1, bytes_of("k"));
        });
    }
    for (auto& t : threads) t.join();
    auto seen = numbers();
    ASSERT_EQ(seen.size(), 80'000u);
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(), std::greater_equal<>()) == seen.end());
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
