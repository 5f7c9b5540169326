#include "mux_proto/telemetry/relay.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "telemetry/telemetry_support.hpp"

namespace {

using namespace telemetry_test;
using namespace mux_proto::telemetry::relay;
using namespace std::chrono_literals;

Reading input(uint64_t seq, uint64_t value = 10, std::string epoch = EPOCH, uint64_t age = 0) {
    return reading(Metric::InputTokens, value, Source::CodexRollout, stamp(seq, epoch, age));
}
Reading output(uint64_t seq, uint64_t value = 20, std::string epoch = EPOCH) {
    return reading(Metric::OutputTokens, value, Source::CodexRollout, stamp(seq, epoch));
}
Reading quota(uint64_t seq, uint64_t value = 30) {
    return reading(Metric::QuotaWeekUsedBp, value, Source::CodexRateLimits, stamp(seq));
}

std::vector<Metric> metrics(const std::optional<Telemetry>& t) {
    std::vector<Metric> out;
    if (t) {
        for (const Reading& r : t->readings) out.push_back(r.metric);
    }
    return out;
}

class RelayTest : public ::testing::Test {
protected:
    Relay make(std::vector<Reading> readings, std::optional<Task> tk = std::nullopt) {
        auto r = Relay::create(record(std::move(readings), std::move(tk)), clock.now());
        EXPECT_TRUE(r);
        return std::move(*r);
    }
    base::ManualClock clock;
};

TEST_F(RelayTest, CreateRefusesInvalidRecords) {
    EXPECT_FALSE(Relay::create(record({input(1), input(2)}), clock.now()));
    EXPECT_FALSE(Relay::create(record({}, std::nullopt, Identity{}), clock.now()));
    Relay r = make({});
    EXPECT_FALSE(r.snapshot(clock.now()));
}

TEST_F(RelayTest, ReceiveMergesBySourceEpochAndSequence) {
    Relay r = make({input(5, 10)});
    EXPECT_FALSE(r.receive(record({input(4, 99)}), clock.now()));               // older
    EXPECT_FALSE(r.receive(record({input(6, 99, OTHER_EPOCH)}), clock.now()));  // other lifetime
    EXPECT_FALSE(
        r.receive(record({reading(Metric::InputTokens, 99, Source::ClaudeTranscript, stamp(9))}),
                  clock.now()));  // other source
    EXPECT_TRUE(r.receive(record({input(6, 11), output(1)}), clock.now()));
    EXPECT_EQ(metrics(r.snapshot(clock.now())),
              (std::vector<Metric>{Metric::InputTokens, Metric::OutputTokens}));
    EXPECT_EQ(r.stable()->readings[0].value, 11u);

    Identity other = identity();
    other.pane = "fedcba9876543210";
    EXPECT_FALSE(r.receive(record({output(2)}, std::nullopt, other), clock.now()));
}

TEST_F(RelayTest, RepeatedSequenceOnlyRaisesTheAge) {
    Relay r = make({input(5, 10, EPOCH, 100)});
    clock.advance(50ms);
    EXPECT_FALSE(r.receive(record({input(5, 10, EPOCH, 120)}), clock.now()));  // held is 150
    EXPECT_EQ(r.snapshot(clock.now())->readings[0].stamp.age_ms, 150u);
    EXPECT_FALSE(r.receive(record({input(5, 10, EPOCH, 400)}), clock.now()));
    clock.advance(10ms);
    EXPECT_EQ(r.snapshot(clock.now())->readings[0].stamp.age_ms, 410u);
    EXPECT_EQ(r.stable()->readings[0].stamp.age_ms, 400u);
}

TEST_F(RelayTest, WithdrawnReadingReturnsOnlyWithANewerSequence) {
    Relay r = make({input(1), output(1)});
    EXPECT_TRUE(r.replace_authoritative(record({output(1)}), clock.now()));
    EXPECT_EQ(metrics(r.snapshot(clock.now())), std::vector<Metric>{Metric::OutputTokens});
    EXPECT_FALSE(r.receive(record({input(1)}), clock.now()));
    EXPECT_EQ(metrics(r.snapshot(clock.now())), std::vector<Metric>{Metric::OutputTokens});
    EXPECT_TRUE(r.receive(record({input(2)}), clock.now()));
    EXPECT_EQ(metrics(r.snapshot(clock.now())),
              (std::vector<Metric>{Metric::InputTokens, Metric::OutputTokens}));
}

TEST_F(RelayTest, ReplaceSnapshotWithdrawsOnlyWhenSomethingIsNewer) {
    Relay r = make({input(1), output(1)}, task(1));
    EXPECT_FALSE(r.replace_snapshot(record({input(1)}, task(1)), clock.now()));
    EXPECT_EQ(r.snapshot(clock.now())->readings.size(), 2u);

    EXPECT_TRUE(r.replace_snapshot(record({input(2)}), clock.now()));
    auto snap = r.snapshot(clock.now());
    EXPECT_EQ(metrics(snap), std::vector<Metric>{Metric::InputTokens});
    EXPECT_FALSE(snap->task);
}

TEST_F(RelayTest, ReplaceSnapshotRefusesConflictsWhole) {
    Relay r = make({input(3), output(3)}, task(3));
    const auto before = r.stable();
    const Telemetry conflicts[] = {
        record({input(4), output(4, 20, OTHER_EPOCH)}),
        record({input(4), output(2)}),
        record({input(4), reading(Metric::OutputTokens, 1, Source::ClaudeTranscript, stamp(9))}),
        record({input(4)}, task(2)),
        record({input(4)}, task(4, Phase::Test, OTHER_EPOCH)),
    };
    for (const Telemetry& t : conflicts) {
        EXPECT_FALSE(r.replace_snapshot(t, clock.now()));
        EXPECT_FALSE(r.replace_authoritative(t, clock.now()));
        EXPECT_EQ(r.stable(), before);
    }
}

TEST_F(RelayTest, ReplaceSourceSnapshot) {
    Relay r = make({input(1), quota(1)});
    EXPECT_EQ(r.replace_source_snapshot(record({input(1)}), Source::CodexRollout, clock.now()),
              SourceReplace::Refused);  // a repeat is refused
    EXPECT_EQ(r.replace_source_snapshot(record({input(2)}), Source::CodexRateLimits, clock.now()),
              SourceReplace::Refused);  // carries another source
    EXPECT_EQ(r.replace_source_snapshot(record({}, task(1)), Source::CodexRollout, clock.now()),
              SourceReplace::Refused);  // only task events bring a task
    EXPECT_EQ(r.replace_source_snapshot(record({}), Source::CodexRateLimits, clock.now()),
              SourceReplace::Changed);
    EXPECT_EQ(metrics(r.snapshot(clock.now())), std::vector<Metric>{Metric::InputTokens});
    EXPECT_EQ(r.replace_source_snapshot(record({}), Source::CodexRateLimits, clock.now()),
              SourceReplace::Unchanged);
    EXPECT_EQ(
        r.replace_source_snapshot(record({input(2), output(1)}), Source::CodexRollout, clock.now()),
        SourceReplace::Changed);
    EXPECT_EQ(
        r.replace_source_snapshot(record({}, task(1)), Source::ExplicitTaskEvent, clock.now()),
        SourceReplace::Changed);
    EXPECT_EQ(metrics(r.snapshot(clock.now())),
              (std::vector<Metric>{Metric::InputTokens, Metric::OutputTokens}));
    EXPECT_TRUE(r.snapshot(clock.now())->task);
}

TEST_F(RelayTest, SnapshotAgesAndDisconnectExpires) {
    Relay r = make({input(1, 10, EPOCH, 100)}, task(1));
    clock.advance(2500ms + 999us);
    auto snap = r.snapshot(clock.now());
    EXPECT_EQ(snap->readings[0].stamp.age_ms, 2600u);
    EXPECT_EQ(snap->task->stamp.age_ms, 2500u);
    EXPECT_TRUE(snap->valid());
    EXPECT_EQ(r.stable()->readings[0].stamp.age_ms, 100u);

    r.disconnect(clock.now());
    snap = r.snapshot(clock.now());
    EXPECT_EQ(snap->readings[0].stamp.age_ms, 15000u);
    EXPECT_EQ(snap->task->stamp.age_ms, 15000u);
    clock.advance(1s);
    EXPECT_EQ(r.snapshot(clock.now())->readings[0].stamp.age_ms, 16000u);
    // An instant before the last one counts as the longest possible wait.
    EXPECT_EQ(r.snapshot(clock.now() - 2s)->readings[0].stamp.age_ms, MAX_SAFE);
}

TEST_F(RelayTest, EverythingWithdrawnGivesNoSnapshot) {
    Relay r = make({input(1)}, task(1));
    EXPECT_TRUE(r.replace_authoritative(record({}), clock.now()));
    EXPECT_FALSE(r.snapshot(clock.now()));
    EXPECT_FALSE(r.stable());
}

// A producer that restarts stamps a new epoch: the old relay refuses the new
// lifetime's records, and its holder starts over from them.
TEST_F(RelayTest, RestartTakesANewProducerLifetime) {
    Relay r = make({input(7), output(7)}, task(7));
    const Telemetry fresh = record({input(1, 5, OTHER_EPOCH)});
    EXPECT_FALSE(r.replace_snapshot(fresh, clock.now()));
    EXPECT_FALSE(r.receive(fresh, clock.now()));
    EXPECT_TRUE(r.from_other_lifetime(fresh));
    EXPECT_FALSE(r.from_other_lifetime(record({input(8)})));
    EXPECT_FALSE(r.from_other_lifetime(record(
        {reading(Metric::InputTokens, 1, Source::ClaudeTranscript, stamp(1, OTHER_EPOCH))})));

    Identity other = identity();
    other.pane = "fedcba9876543210";
    EXPECT_FALSE(r.restart(record({input(1, 5, OTHER_EPOCH)}, std::nullopt, other), clock.now()));
    EXPECT_FALSE(r.restart(record({input(1), input(2)}), clock.now()));
    EXPECT_EQ(metrics(r.stable()).size(), 2u);

    EXPECT_TRUE(r.restart(fresh, clock.now()));
    auto snap = r.snapshot(clock.now());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->readings, fresh.readings);
    EXPECT_FALSE(snap->task);
    // The new lifetime now merges as usual; the old one is refused.
    EXPECT_TRUE(r.replace_snapshot(record({input(2, 6, OTHER_EPOCH), output(1, 3, OTHER_EPOCH)}),
                                   clock.now()));
    EXPECT_FALSE(r.receive(record({input(9)}), clock.now()));
    EXPECT_EQ(r.stable()->readings[0].value, 6u);
}

// What a holder does with each record it is sent: when the relay refuses it
// as the sign of a restarted producer, it starts over from it. Answers false
// when the relay said "restart" and then refused to.
bool holder_takes(Relay& r, const Telemetry& t, base::MonoTime now) {
    if (r.replace_snapshot(t, now) || !r.from_other_lifetime(t)) return true;
    return r.restart(t, now);
}

// Two records of one producer whose second names a session one digit off:
// the epochs differ, but the record is another pane's, not a restart.
TEST_F(RelayTest, AnotherIdentityWithAnotherEpochIsNoRestart) {
    Identity first = identity(ACCOUNT);
    first.session = "1111111111111110";
    Relay r =
        *Relay::create(record({output(1, 5, "eedeeeeeeeeeeeeee"),
                               reading(Metric::QuotaWeekUsedBp, 50, Source::ClaudeQuota, stamp(1))},
                              task(1), first),
                       clock.now());
    const Telemetry second =
        record({output(2, 5), reading(Metric::QuotaWeekUsedBp, 50, Source::ClaudeQuota, stamp(2))},
               task(2), identity(ACCOUNT));

    const auto before = r.stable();
    EXPECT_FALSE(r.from_other_lifetime(second));
    EXPECT_TRUE(holder_takes(r, second, clock.now()));
    EXPECT_EQ(r.stable(), before);
    EXPECT_EQ(r.identity(), first);
}

// Each identity field changed alone, on a record whose epoch would otherwise
// mark a restart: `from_other_lifetime` and `restart` answer alike.
TEST_F(RelayTest, RestartSignAndRestartAgreeOnEveryIdentityField) {
    struct Case {
        const char* name;
        void (*change)(Identity&);
        bool restarts;
    };
    const Case cases[] = {
        {"same identity", [](Identity&) {}, true},
        {"pane", [](Identity& id) { id.pane = "0123456789abcdee"; }, false},
        {"session", [](Identity& id) { id.session = "1111111111111110"; }, false},
        {"backend", [](Identity& id) { id.backend = "2222222222222220"; }, false},
        {"host", [](Identity& id) { id.host = "3333333333333330"; }, false},
        {"profile given", [](Identity& id) { id.profile = "bbbbbbbbbbbbbbbb"; }, false},
        {"account other", [](Identity& id) { id.account = "aaaaaaaaaaaaaaa0"; }, false},
        {"account absent", [](Identity& id) { id.account = std::nullopt; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Relay r = *Relay::create(record({input(7)}, task(7), identity(ACCOUNT)), clock.now());
        Identity changed = identity(ACCOUNT);
        c.change(changed);
        ASSERT_TRUE(changed.valid());
        for (const Telemetry& t : {record({input(1, 5, OTHER_EPOCH)}, std::nullopt, changed),
                                   record({}, task(1, Phase::Test, OTHER_EPOCH), changed)}) {
            EXPECT_EQ(r.from_other_lifetime(t), c.restarts);
            Relay copy = r;
            EXPECT_EQ(copy.restart(t, clock.now()), c.restarts);
            EXPECT_TRUE(holder_takes(copy, t, clock.now()));
        }
    }
}

// An invalid record is refused by `restart`, so it is no restart either,
// however its epochs stand.
TEST_F(RelayTest, InvalidRecordIsNoRestart) {
    Relay r = make({input(7)});
    const Telemetry twice = record({input(1, 5, OTHER_EPOCH), input(2, 5, OTHER_EPOCH)});
    ASSERT_FALSE(twice.valid());
    EXPECT_FALSE(r.from_other_lifetime(twice));
    EXPECT_TRUE(holder_takes(r, twice, clock.now()));
}

TEST(TelemetryAgeing, AdvanceSaturates) {
    Telemetry t = record({input(1, 1, EPOCH, 5)}, task(1));
    advance(t, 10);
    EXPECT_EQ(t.readings[0].stamp.age_ms, 15u);
    EXPECT_EQ(t.task->stamp.age_ms, 10u);
    advance(t, UINT64_MAX);
    EXPECT_EQ(t.readings[0].stamp.age_ms, MAX_SAFE);
    EXPECT_EQ(t.task->stamp.age_ms, MAX_SAFE);
    Stamp s = stamp(1);
    advance_stamp(s, 7);
    EXPECT_EQ(s.age_ms, 7u);
}

TEST(TelemetryAgeing, DeliveryAgeWalksNestedMessages) {
    using base::json::Json;
    base::ManualClock clock;
    const Json good = to_json(record({input(1, 1, EPOCH, 5)}));
    Json stale = good;
    stale["version"] = 2;
    Json panes_in = Json::array();
    panes_in.push_back(Json{{"telemetry", good}});
    panes_in.push_back(Json{{"telemetry", stale}});
    panes_in.push_back(Json{{"other", good}});
    Json message = Json::object();
    message["id"] = 3;
    message["result"]["snapshot"]["panes"] = panes_in;
    const auto queued = clock.now();
    clock.advance(250ms);
    EXPECT_TRUE(advance_delivery_age(message, queued, clock.now()));
    const Json& panes = message["result"]["snapshot"]["panes"];
    EXPECT_EQ(panes[0]["telemetry"]["readings"][0]["stamp"]["age_ms"], 255);
    EXPECT_EQ(panes[1]["telemetry"], stale);
    EXPECT_EQ(panes[2]["other"], good);

    EXPECT_TRUE(unknown_delivery_age(message));
    EXPECT_EQ(panes[0]["telemetry"]["readings"][0]["stamp"]["age_ms"], 15000);

    Json ops = Json::object();
    ops["ops"] = Json::array();
    ops["ops"].push_back(Json::object());
    ops["ops"][0]["data"]["telemetry"] = good;
    EXPECT_TRUE(unknown_delivery_age(ops));
    Json nothing = Json::object();
    nothing["telemetry"] = "not a record";
    nothing["pane"] = 5;
    EXPECT_FALSE(unknown_delivery_age(nothing));
    EXPECT_EQ(nothing["telemetry"], "not a record");
}

}  // namespace
