#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/out.hpp"
#include "mux_proto/ctrl.hpp"

namespace brisel_mux::serve::control {
namespace {

using mux_proto::ctrl::CtrlMessage;
using mux_proto::ctrl::Response;

// Records what the plane queues, in order, as "event kind data" and
// "respond json" lines, into a log that several sinks may share.
class RecordingSink final : public ReplySink {
public:
    RecordingSink(uint64_t id, std::vector<std::string>& log) : id_(id), log_(log) {}
    uint64_t id() const override { return id_; }
    void event(std::string kind, Json data) override {
        log_.push_back(std::to_string(id_) + " event " + kind + " " + data.dump());
    }
    void respond(const Response& response) override {
        const auto bytes = CtrlMessage(response).to_json();
        log_.push_back(std::to_string(id_) + " respond " + std::string(bytes.begin(), bytes.end()));
    }

private:
    uint64_t id_;
    std::vector<std::string>& log_;
};

// Stands in for the session's view code: publishes the changes a test
// queued, then the caller's extra ops, under the next revision.
struct FakeView {
    std::vector<Json> changes;
    int calls = 0;

    SessionCommit commit() {
        return [this](session::Session& s, std::vector<Json> extra,
                      base::MonoTime) -> std::optional<Published> {
            ++calls;
            std::vector<Json> ops = std::move(changes);
            changes.clear();
            for (auto& op : extra) ops.push_back(std::move(op));
            if (ops.empty()) return std::nullopt;
            return Published{++s.rev, std::move(ops)};
        };
    }
};

Json op(std::string_view name, std::string_view id) {
    return Json{{"op", name}, {"pane_id", id}};
}

struct PlaneTest : ::testing::Test {
    base::ManualClock clock;
    FakeView view;
    Plane plane{session::Session(session::IdBook::in_memory("u-1")), view.commit(), clock};
    std::vector<std::string> log;

    std::shared_ptr<ReplySink> sink(uint64_t id) {
        return std::make_shared<RecordingSink>(id, log);
    }
};

TEST_F(PlaneTest, CommitWithNothingChangedSendsNothingAndKeepsTheRevision) {
    plane.subscribe(sink(1));
    EXPECT_FALSE(plane.commit());
    EXPECT_EQ(view.calls, 1);
    EXPECT_EQ(plane.session().rev, 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(PlaneTest, ExtraOpAloneMakesADeltaForEverySubscriberInOrder) {
    plane.subscribe(sink(7));
    plane.subscribe(sink(3));
    const Json exited = {{"op", "pane_exited"}, {"pane_id", "p4"}, {"code", -1}};
    EXPECT_TRUE(plane.commit({exited}));
    EXPECT_EQ(plane.session().rev, 1u);
    const std::string data = R"({"rev":1,"ops":[{"op":"pane_exited","pane_id":"p4","code":-1}]})";
    EXPECT_EQ(log, (std::vector<std::string>{"7 event session.delta " + data,
                                             "3 event session.delta " + data}));
}

TEST_F(PlaneTest, SessionChangesComeBeforeTheCallersOps) {
    plane.subscribe(sink(1));
    view.changes = {op("pane_changed", "p1")};
    EXPECT_TRUE(plane.commit({op("pane_exited", "p2")}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              R"(1 event session.delta {"rev":1,"ops":[{"op":"pane_changed","pane_id":"p1"},)"
              R"({"op":"pane_exited","pane_id":"p2"}]})");
}

TEST_F(PlaneTest, WithoutSubscribersACommitStillUsesARevision) {
    EXPECT_TRUE(plane.commit({op("pane_exited", "p1")}));
    EXPECT_TRUE(plane.commit({op("pane_exited", "p2")}));
    EXPECT_EQ(plane.session().rev, 2u);
    plane.subscribe(sink(1));
    EXPECT_TRUE(plane.commit({op("pane_exited", "p3")}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(R"({"rev":3,)"), std::string::npos) << log[0];
}

// Subscribing is matched by connection id: a second subscription of the
// same connection, even through another handle, replaces the first and
// moves it to the end.
TEST_F(PlaneTest, SubscribingTwiceDeliversEachDeltaOnceAndMovesToTheEnd) {
    plane.subscribe(sink(1));
    plane.subscribe(sink(2));
    plane.subscribe(sink(1));
    ASSERT_EQ(plane.subscribers().size(), 2u);
    EXPECT_TRUE(plane.commit({op("pane_exited", "p1")}));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(0, 2), "2 ");
    EXPECT_EQ(log[1].substr(0, 2), "1 ");
}

TEST_F(PlaneTest, UnsubscribeRemovesOnlyThatConnectionAndKeepsTheOrder) {
    for (uint64_t id : {4, 5, 6}) plane.subscribe(sink(id));
    plane.unsubscribe(5);
    plane.unsubscribe(99);
    std::vector<uint64_t> ids;
    for (const auto& s : plane.subscribers()) ids.push_back(s->id());
    EXPECT_EQ(ids, (std::vector<uint64_t>{4, 6}));
}

TEST_F(PlaneTest, AReplyAfterACommitFollowsItsDelta) {
    auto conn = sink(1);
    plane.subscribe(conn);
    EXPECT_TRUE(plane.commit({op("pane_exited", "p1")}));
    reply(*conn, 12, Json{{"ok", true}});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(0, 22), "1 event session.delta ");
    EXPECT_EQ(log[1], R"(1 respond {"id":12,"result":{"ok":true}})");
}

TEST(Broadcast, QueuesOneCopyToEachConnectionInListOrder) {
    std::vector<std::string> log;
    Subscribers to{std::make_shared<RecordingSink>(9, log),
                   std::make_shared<RecordingSink>(2, log)};
    broadcast(to, "pane.bell", Json{{"pane_id", "p1"}});
    broadcast({}, "pane.notify", Json{{"pane_id", "p1"}});
    EXPECT_EQ(log, (std::vector<std::string>{R"(9 event pane.bell {"pane_id":"p1"})",
                                             R"(2 event pane.bell {"pane_id":"p1"})"}));
}

// With the session's own commit, a change to the session reaches the
// subscribers as its record, and nothing changed sends nothing.
TEST(SessionCommit, TheSessionsOwnCommitPublishesItsChanges) {
    base::ManualClock clock;
    std::vector<std::string> log;
    Plane plane{session::Session(session::IdBook::in_memory("u-1")), session_commit(), clock};
    plane.subscribe(std::make_shared<RecordingSink>(1, log));
    EXPECT_FALSE(plane.commit());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(plane.commit({op("pane_exited", "p1")}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("pane_exited"), std::string::npos) << log[0];
    EXPECT_EQ(plane.session().rev, 1u);
}

// The connection output queue is what the plane sends through.
TEST(Broadcast, ReachesAConnectionsOutputQueue) {
    base::ManualClock clock;
    auto conn = out::ConnOut::create(7, clock);
    Subscribers subs{conn};
    broadcast(subs, "session.delta", Json{{"rev", 1}});
    auto batch = conn->next_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(out::frames_of(*batch).size(), 1u);
}

TEST(Reply, CarriesEitherAResultOrAnErrorNeverBoth) {
    struct Case {
        const char* name;
        Outcome outcome;
        const char* sent;
    };
    const Case cases[] = {
        {"object", Json{{"pane_id", "p1"}}, R"({"id":5,"result":{"pane_id":"p1"}})"},
        {"empty object", Json::object(), R"({"id":5,"result":{}})"},
        {"array", Json::array({1, 2}), R"({"id":5,"result":[1,2]})"},
        {"not found", Failure{"not_found", "no pane p9"},
         R"({"id":5,"error":{"code":"not_found","message":"no pane p9"}})"},
        {"upgrading", Failure{"upgrading", "the brain is being upgraded; ask again in a moment"},
         R"({"id":5,"error":{"code":"upgrading",)"
         R"("message":"the brain is being upgraded; ask again in a moment"}})"},
        {"empty message", Failure{"failed", ""},
         R"({"id":5,"error":{"code":"failed","message":""}})"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        RecordingSink conn(1, log);
        reply(conn, 5, c.outcome);
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0], std::string("1 respond ") + c.sent) << c.name;
        const auto response = response_of(5, c.outcome);
        EXPECT_NE(response.result.has_value(), response.error.has_value()) << c.name;
    }
}

TEST(WaitWhileFrozen, NoBrainIsFrozenYet) {
    std::vector<std::string> log;
    Pending pending{{3, "pane.close", Json::object(), std::nullopt},
                    std::make_shared<RecordingSink>(1, log)};
    EXPECT_FALSE(wait_while_frozen(pending));
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace brisel_mux::serve::control
