// The creating and closing verbs over a brain whose keeper is a recording
// sink that answers the Pids question asked after each Spawn.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/verbs/callbacks.hpp"
#include "brisel_mux/serve/verbs/close.hpp"
#include "brisel_mux/serve/verbs/create.hpp"
#include "brisel_mux/serve/verbs/plan.hpp"
#include "brisel_mux/serve/verbs/spawn.hpp"
#include "os/envset.hpp"
#include "test_support/eventually.hpp"
#include "test_support/log.hpp"
#include "test_support/temp_dir.hpp"
#include "verbs_keeper_fixture.hpp"

namespace brisel_mux::serve::verbs {
namespace {

using namespace keeper_fixture;
namespace kp = mux_proto::kp;
using Json = base::json::Json;

TEST_F(VerbsTest, SpaceCreateAnswersOnceThePidsProbeSaysTheProgramRuns) {
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["cat"], "cols": 100})")));
    const Json answer = result(1);
    ASSERT_TRUE(answer.is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : answer.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"workspace", "tab", "root_pane", "peers", "worktree"}));
    const std::string pane = answer["root_pane"]["pane_id"].get<std::string>();
    EXPECT_EQ(answer["peers"],
              (Json{{"pane", pane}, {"sid", "pane:test-verbs/" + pane}, {"address", nullptr}}));
    EXPECT_TRUE(answer["worktree"].is_null());

    const auto spawns = sink->of<kp::Spawn>();
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].argv, (std::vector<std::string>{"cat"}));
    EXPECT_EQ(spawns[0].console, kp::Console::Unix);
    EXPECT_EQ(spawns[0].cols, 100);
    EXPECT_EQ(sink->of<kp::Query>().front().question, kp::Question::Pids);
    auto live = brain->pane(spawns[0].pane);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->pid.load(), 4000 + spawns[0].pane);

    // One delta brought the Space, its tab and its pane together.
    const auto deltas = client->deltas();
    ASSERT_EQ(deltas.size(), 1u);
    std::vector<std::string> ops;
    for (const auto& op : deltas[0]["ops"]) ops.push_back(op["op"].get<std::string>());
    EXPECT_EQ(ops, (std::vector<std::string>{"workspace_added", "tab_added", "pane_added",
                                             "layout_changed"}));
}

TEST_F(VerbsTest, TheAnswerWaitsForTheProgramToStart) {
    sink->answering = false;
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["cat"]})")));
    ASSERT_TRUE(test_support::eventually([&] { return !sink->of<kp::Query>().empty(); }));
    EXPECT_FALSE(client->answered(1));
    EXPECT_EQ(pane_count(), 1u);
    const auto query = sink->of<kp::Query>().front();
    (void)brain->on_keeper(kp::QueryResult{query.pane, kp::Question::Pids, {99}});
    EXPECT_TRUE(result(1).is_object());
}

TEST_F(VerbsTest, AMissingProgramAnswersNotStartedAndLeavesNoPane) {
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["missing"]})")));
    const auto [code, message] = error(1);
    EXPECT_EQ(code, "not_started");
    EXPECT_NE(message.find("did not start"), std::string::npos) << message;
    EXPECT_EQ(pane_count(), 0u);
    EXPECT_EQ(space_count(), 0u);
    EXPECT_TRUE(log->wait_for("did not start")) << log->text();
}

TEST_F(VerbsTest, AnUnwritableIdBookAnswersFailedAndLeavesNoSpace) {
    brain->plane().plane.session().ids.held = true;
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["cat"]})")));
    EXPECT_EQ(error(1).first, "failed");
    EXPECT_EQ(space_count(), 0u);
    EXPECT_TRUE(sink->of<kp::Spawn>().empty());
    EXPECT_TRUE(client->deltas().empty());
}

TEST_F(VerbsTest, BadSpawnParamsAreAnsweredAtOnce) {
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": []})")));
    EXPECT_EQ(error(1), (std::pair<std::string, std::string>{"bad_params", "argv is empty"}));
    tab_create(brain, job(2, "tab.create", Json::parse(R"({"kind": "Shell"})")));
    EXPECT_EQ(error(2).first, "bad_params");
}

TEST_F(VerbsTest, TabCreateIntoANamedSpaceAnswersPeerAndWithoutOneOpensASpace) {
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["cat"]})")));
    const std::string space = result(1)["workspace"]["workspace_id"].get<std::string>();

    tab_create(brain, job(2, "tab.create",
                          Json{{"space", space},
                               {"argv", {"cat"}},
                               {"label", ""},
                               {"tab_label", "ignored"},
                               {"focus", true}}));
    const Json named = result(2);
    std::vector<std::string> keys;
    for (const auto& [k, v] : named.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"tab", "root_pane", "peer"}));
    EXPECT_EQ(named["tab"]["workspace_id"], space) << named.dump();
    const auto last = client->deltas().back();
    EXPECT_EQ(last["ops"].back(),
              focus_requested_op(named["root_pane"]["pane_id"].get<std::string>()));

    tab_create(brain, job(3, "tab.create", Json{{"space", ""}, {"argv", {"cat"}}}));
    const Json opened = result(3);
    EXPECT_TRUE(opened.contains("peers"));
    EXPECT_EQ(space_count(), 2u);

    tab_create(brain, job(4, "tab.create", Json{{"space", "s999"}, {"argv", {"cat"}}}));
    EXPECT_EQ(error(4),
              (std::pair<std::string, std::string>{"not_found", R"(no Space "s999" here)"}));
}

TEST_F(VerbsTest, AGoneFolderStartsInItsNearestParentAndIsNamedInsteadOf) {
    test_support::TempDir dir;
    const auto gone = (dir.path() / "gone" / "deeper").string();
    space_create(brain, job(1, "space.create", Json{{"argv", {"cat"}}, {"cwd", gone}}));
    const Json answer = result(1);
    EXPECT_EQ(answer["instead_of"], gone);
    EXPECT_EQ(sink->of<kp::Spawn>().front().cwd, dir.path().string());

    space_create(brain,
                 job(2, "space.create", Json{{"argv", {"cat"}}, {"cwd", dir.path().string()}}));
    EXPECT_FALSE(result(2).contains("instead_of"));
}

TEST_F(VerbsTest, TheProgramIsGivenThePaneVariablesAndTheRequestCannotShadowThem) {
    brain->set_hook_env("/run/test/compat.sock", "/opt/brisel-mux");
    space_create(brain,
                 job(1, "space.create",
                     Json{{"argv", {"env"}}, {"env", {{"zudev_pane_id", "p0"}, {"X", "1"}}}}));
    const Json answer = result(1);
    const std::string pane = answer["root_pane"]["pane_id"].get<std::string>();
    const auto spawn = sink->of<kp::Spawn>().front();
    auto list = os::envset::parse_utf8_block(spawn.env_block);
    ASSERT_TRUE(list);
    auto get = [&](std::u16string_view name) {
        auto v = os::envset::lookup(*list, name);
        return v ? os::envset::narrow(*v) : std::string("<none>");
    };
    EXPECT_EQ(get(u"ZUDEV_ENV"), "1");
    EXPECT_EQ(get(u"ZUDEV_PANE_ID"), pane);
    EXPECT_EQ(get(u"ZUDEV_WORKSPACE_ID"), answer["workspace"]["workspace_id"].get<std::string>());
    EXPECT_EQ(get(u"ZUDEV_TAB_ID"), answer["tab"]["tab_id"].get<std::string>());
    EXPECT_EQ(get(u"ZUDEV_SOCKET_PATH"), "/run/test/compat.sock");
    EXPECT_EQ(get(u"ZUDEV_BIN_PATH"), "/opt/brisel-mux");
    EXPECT_EQ(get(u"BRISEL_MUX_CLI"), "/opt/brisel-mux");
    EXPECT_EQ(get(u"BRISEL_PANE"), "test-verbs/" + pane);
    EXPECT_EQ(get(u"X"), "1");
    EXPECT_EQ(get(u"QUILLO_PEERS_RELAY"), "<none>");
    size_t pane_ids = 0;
    for (const auto& [name, value] : *list)
        pane_ids += os::envset::same_name(name, u"ZUDEV_PANE_ID");
    EXPECT_EQ(pane_ids, 1u);
    EXPECT_EQ(brain->zudev_bin(spawn.pane), "/opt/brisel-mux");
}

TEST_F(VerbsTest, PaneCloseTakesThePaneOutAndAsksTheKeeperToClose) {
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["cat"]})")));
    const std::string pane = result(1)["root_pane"]["pane_id"].get<std::string>();
    const size_t before = client->deltas().size();

    auto closed = pane_close(*brain, Json{{"pane", pane}, {"grace_ms", 4294967296ull}});
    ASSERT_TRUE(std::holds_alternative<Json>(closed));
    EXPECT_EQ(std::get<Json>(closed), (Json{{"closed", {pane}}}));
    EXPECT_EQ(pane_count(), 0u);
    EXPECT_EQ(space_count(), 0u);
    ASSERT_EQ(client->deltas().size(), before + 1);
    const auto closes = sink->of<kp::Close>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].grace_ms, 500u);

    // Its exit later finds it gone and sends no second delta.
    brain->on_exited(closes[0].pane, 0, 0, 0, false);
    EXPECT_EQ(client->deltas().size(), before + 1);

    auto again = pane_close(*brain, Json{{"pane_id", pane}});
    ASSERT_TRUE(std::holds_alternative<control::Failure>(again));
    EXPECT_EQ(std::get<control::Failure>(again).code, "not_found");
    auto missing = pane_close(*brain, Json{{"pane", 3}});
    EXPECT_EQ(std::get<control::Failure>(missing).message, "pane is missing");
}

TEST_F(VerbsTest, ClosePanesSkipsUnknownIdsAndGraceZeroIsKept) {
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["cat"]})")));
    const std::string pane = result(1)["root_pane"]["pane_id"].get<std::string>();
    EXPECT_EQ(close_panes(*brain, {"p999", pane}, 0, "tab.close"), (Json{{"closed", {pane}}}));
    EXPECT_EQ(sink->of<kp::Close>().back().grace_ms, 0u);
}

TEST_F(VerbsTest, PaneSignalReadsTheSignalAndTargetAndSendsTheCodecValues) {
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["cat"]})")));
    const std::string pane = result(1)["root_pane"]["pane_id"].get<std::string>();
    const struct {
        Json params;
        std::optional<kp::Sig> sig;
        kp::Target target;
        const char* refusal;
    } cases[] = {
        {Json{{"signal", "INT"}}, kp::Sig::Int, kp::Target::Leader, nullptr},
        {Json{{"signal", "sigint"}}, kp::Sig::Int, kp::Target::Leader, nullptr},
        {Json{{"sig", "Int"}}, kp::Sig::Int, kp::Target::Leader, nullptr},
        {Json{{"signal", "sigsigterm"}, {"target", "group"}}, kp::Sig::Term, kp::Target::Group,
         nullptr},
        {Json{{"signal", "SIGKILL"}, {"target", "tree"}}, kp::Sig::Kill, kp::Target::Tree, nullptr},
        {Json{{"signal", "hup"}, {"target", ""}}, kp::Sig::Hup, kp::Target::Leader, nullptr},
        {Json{{"signal", "SIGKILL9"}}, std::nullopt, kp::Target::Leader,
         "signal is INT, TERM, KILL or HUP, not KILL9"},
        {Json{{"signal", "INT"}, {"target", "Group"}}, std::nullopt, kp::Target::Leader,
         "target is leader, group or tree, not Group"},
        {Json::object(), std::nullopt, kp::Target::Leader, "signal is missing"},
    };
    for (const auto& c : cases) {
        Json params = c.params;
        params["pane"] = pane;
        const size_t sent = sink->of<kp::Signal>().size();
        auto outcome = pane_signal(*brain, params);
        if (c.refusal) {
            ASSERT_TRUE(std::holds_alternative<control::Failure>(outcome)) << params.dump();
            EXPECT_EQ(std::get<control::Failure>(outcome).code, "bad_params");
            EXPECT_EQ(std::get<control::Failure>(outcome).message, c.refusal);
            EXPECT_EQ(sink->of<kp::Signal>().size(), sent);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Json>(outcome)) << params.dump();
        EXPECT_EQ(std::get<Json>(outcome), (Json{{"gone", false}}));
        const auto signal = sink->of<kp::Signal>().back();
        EXPECT_EQ(signal.sig, *c.sig) << params.dump();
        EXPECT_EQ(signal.target, c.target) << params.dump();
    }
    // Codec values on the wire: Int 1 ... Hup 4; Leader 1 ... Tree 3.
    EXPECT_EQ(static_cast<int>(kp::Sig::Int), 1);
    EXPECT_EQ(static_cast<int>(kp::Target::Tree), 3);

    auto unknown = pane_signal(*brain, Json{{"pane", "p999"}, {"signal", "INT"}});
    EXPECT_EQ(std::get<control::Failure>(unknown).code, "not_found");
}

TEST_F(VerbsTest, SignalToAnExitedProgramIsGoneAndToAnAsleepPaneFails) {
    space_create(brain, job(1, "space.create", Json::parse(R"({"argv": ["cat"]})")));
    const std::string pane = result(1)["root_pane"]["pane_id"].get<std::string>();
    const uint64_t number = sink->of<kp::Spawn>().front().pane;
    brain->pane(number)->exited.store(true);
    EXPECT_EQ(std::get<Json>(pane_signal(*brain, Json{{"pane", pane}, {"signal", "TERM"}})),
              (Json{{"gone", true}}));
    EXPECT_TRUE(sink->of<kp::Signal>().empty());

    brain->plane().plane.session().panes.at(pane).keeper = 0;
    auto asleep = pane_signal(*brain, Json{{"pane", pane}, {"signal", "TERM"}});
    EXPECT_EQ(std::get<control::Failure>(asleep).message,
              pane + " is asleep: its program is not running");
    // An asleep pane closes without a Close.
    EXPECT_EQ(std::get<Json>(pane_close(*brain, Json{{"pane", pane}})), (Json{{"closed", {pane}}}));
    EXPECT_TRUE(sink->of<kp::Close>().empty());
}

TEST_F(VerbsTest, WithInsteadOfKeepsAnEarlierValueWithoutAText) {
    EXPECT_EQ(with_instead_of(Json{{"instead_of", "/a"}}, std::nullopt),
              (Json{{"instead_of", "/a"}}));
    EXPECT_EQ(with_instead_of(Json{{"instead_of", "/a"}}, "/b"), (Json{{"instead_of", "/b"}}));
}

}  // namespace
}  // namespace brisel_mux::serve::verbs

namespace brisel_mux::serve::verbs {
namespace {

TEST_F(VerbsTest, AnEmptyBatchSendsNothingAndRunsItsContinuationAtOnce) {
    std::optional<pane::Failures> got;
    spawn_panes(brain, SpawnBatch::of({}), [&](pane::Failures f) { got = std::move(f); });
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(sink->of<kp::Spawn>().empty());
    EXPECT_TRUE(sink->of<kp::Query>().empty());
}

TEST_F(VerbsTest, TwoPidsQuestionsAreAnsweredInTheOrderAsked) {
    sink->answering = false;
    std::vector<int> order;
    ask_pids(*brain, 5, [&](std::vector<uint64_t>) { order.push_back(1); });
    ask_pids(*brain, 5, [&](std::vector<uint64_t>) { order.push_back(2); });
    (void)brain->on_keeper(kp::QueryResult{5, kp::Question::Pids, {1}});
    (void)brain->on_keeper(kp::QueryResult{5, kp::Question::Pids, {1}});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(VerbsTest, TheWritersCallbacksGiveNothingOnceTheBrainIsGone) {
    std::weak_ptr<brain::Brain> weak = brain;
    const auto state = state_for_writer(weak);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->contains("panes")) << state->dump();
    EXPECT_TRUE(journals_for_writer(weak).empty());
    brain.reset();
    EXPECT_FALSE(state_for_writer(weak));
    EXPECT_TRUE(journals_for_writer(weak).empty());
}

}  // namespace
}  // namespace brisel_mux::serve::verbs

namespace brisel_mux::serve::verbs {
namespace {

TEST_F(VerbsTest, AProgramThatEndsBeforeItPrintsCountsAsStartedThenExits) {
    sink->answering = false;
    space_create(brain, job(1, "space.create", Json{{"argv", {"sh", "-c", "exit 3"}}}));
    ASSERT_TRUE(test_support::eventually([&] { return !sink->of<kp::Query>().empty(); }));
    const uint64_t number = sink->of<kp::Spawn>().front().pane;
    brain->on_exited(number, 3, 0, 0, false);
    const std::string pane = result(1)["root_pane"]["pane_id"].get<std::string>();
    const Json last = client->deltas().back()["ops"].back();
    EXPECT_EQ(last, (Json{{"op", "pane_exited"}, {"pane_id", pane}, {"code", 3}}));
    EXPECT_EQ(pane_count(), 0u);
    // The keeper's late answer finds nothing left to start.
    (void)brain->on_keeper(kp::QueryResult{number, kp::Question::Pids, {}});
}

}  // namespace
}  // namespace brisel_mux::serve::verbs

namespace brisel_mux::serve::verbs {
namespace {

TEST_F(VerbsTest, TheDispatcherRoutesTheCreatingAndClosingVerbs) {
    const struct {
        const char* method;
        const char* params;
        const char* code;
        const char* message;
    } cases[] = {
        {"space.create", R"({"argv": []})", "bad_params", "argv is empty"},
        {"tab.create", R"({"kind": "x"})", "bad_params",
         R"(kind is shell, agent or argv, not "x")"},
        {"pane.close", R"({"pane": 3})", "bad_params", "pane is missing"},
        {"pane.signal", R"({"pane": "p9", "signal": "INT"})", "not_found", R"(no pane "p9" here)"},
    };
    uint64_t id = 100;
    for (const auto& c : cases) {
        dispatch(brain, client,
                 mux_proto::ctrl::Request{++id, c.method, Json::parse(c.params), {}});
        EXPECT_EQ(error(id), (std::pair<std::string, std::string>{c.code, c.message})) << c.method;
    }
    dispatch(brain, client,
             mux_proto::ctrl::Request{1, "space.create", Json{{"argv", {"cat"}}}, {}});
    EXPECT_TRUE(result(1).contains("root_pane"));
}

}  // namespace
}  // namespace brisel_mux::serve::verbs

namespace brisel_mux::serve::verbs {
namespace {

TEST_F(VerbsTest, LiveSizeIsTheTerminalsOrNoneWithoutALivePane) {
    space_create(brain,
                 job(1, "space.create", Json{{"argv", {"cat"}}, {"cols", 132}, {"rows", 43}}));
    const std::string pane = result(1)["root_pane"]["pane_id"].get<std::string>();
    EXPECT_EQ(live_size(*brain, pane), (std::pair<uint16_t, uint16_t>{132, 43}));
    EXPECT_EQ(live_size(*brain, "p999"), std::nullopt);
    brain->plane().plane.session().panes.at(pane).keeper = 0;
    EXPECT_EQ(live_size(*brain, pane), std::nullopt);
}

}  // namespace
}  // namespace brisel_mux::serve::verbs
