#include "mux_proto/telemetry.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "telemetry/telemetry_support.hpp"

namespace {

using namespace telemetry_test;

TEST(TelemetryId, Bounds) {
    const std::pair<std::string, bool> cases[] = {
        {std::string(15, 'a'), false},
        {std::string(16, 'a'), true},
        {std::string(64, '9'), true},
        {std::string(65, '0'), false},
        {std::string(16, 'A'), false},
        {"0123456789ABCDEF", false},
        {"", false},
        {"0123456789abcdeg", false},
        {"0123456789abcde ", false},
        {"0123456789abcdef", true},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(Id::valid(id), want) << '"' << id << '"';
}

TEST(TelemetryValidity, Stamp) {
    const std::pair<std::function<void(Stamp&)>, bool> cases[] = {
        {[](Stamp&) {}, true},
        {[](Stamp& s) { s.ttl_ms = 0; }, false},
        {[](Stamp& s) { s.ttl_ms = 1; }, true},
        {[](Stamp& s) { s.ttl_ms = 86400000; }, true},
        {[](Stamp& s) { s.ttl_ms = 86400001; }, false},
        {[](Stamp& s) { s.sequence = MAX_SAFE; }, true},
        {[](Stamp& s) { s.sequence = MAX_SAFE + 1; }, false},
        {[](Stamp& s) { s.received_unix_ms = MAX_SAFE + 1; }, false},
        {[](Stamp& s) { s.age_ms = MAX_SAFE; }, true},
        {[](Stamp& s) { s.age_ms = MAX_SAFE + 1; }, false},
        {[](Stamp& s) { s.measured_unix_ms = MAX_SAFE; }, true},
        {[](Stamp& s) { s.measured_unix_ms = MAX_SAFE + 1; }, false},
        {[](Stamp& s) { s.epoch = "EEEEEEEEEEEEEEEE"; }, false},
        {[](Stamp& s) { s.epoch = std::string(15, 'e'); }, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Stamp s = stamp(1);
        cases[i].first(s);
        EXPECT_EQ(s.valid(), cases[i].second) << "case " << i;
    }
}

TEST(TelemetryValidity, Reading) {
    struct Case {
        Metric metric;
        uint64_t value;
        Source source;
        bool want;
    };
    const Case cases[] = {
        {Metric::ContextUsedBp, 10000, Source::ClaudeStatusline, true},
        {Metric::ContextUsedBp, 10001, Source::ClaudeStatusline, false},
        {Metric::ContextUsedBp, 1, Source::ClaudeTranscript, false},
        {Metric::ContextUsedBp, 1, Source::CodexRollout, true},
        {Metric::InputTokens, MAX_SAFE, Source::ClaudeTranscript, true},
        {Metric::InputTokens, MAX_SAFE + 1, Source::ClaudeTranscript, false},
        {Metric::OutputMilliTokensPerSecond, 5, Source::CodexRollout, true},
        {Metric::OutputTokens, 5, Source::MachineSampler, false},
        {Metric::QuotaSessionUsedBp, 10000, Source::CodexRateLimits, true},
        {Metric::QuotaWeekUsedBp, 10001, Source::ClaudeQuota, false},
        {Metric::QuotaWeekUsedBp, 1, Source::ClaudeStatusline, false},
        {Metric::CpuUsedBp, 10000, Source::MachineSampler, true},
        {Metric::PollDurationMs, 86400000, Source::MachineSampler, true},
        {Metric::PollDurationMs, 86400001, Source::MachineSampler, false},
        {Metric::AgentsIdle, 100000, Source::PaneRoster, true},
        {Metric::AgentsIdle, 100001, Source::PaneRoster, false},
        {Metric::AgentsIdle, 1, Source::MachineSampler, false},
        {Metric::GpuTemperatureDeciC, 2000, Source::MachineSampler, true},
        {Metric::GpuTemperatureDeciC, 2001, Source::MachineSampler, false},
        {Metric::GpuPowerMilliW, 5000000, Source::MachineSampler, true},
        {Metric::GpuPowerMilliW, 5000001, Source::MachineSampler, false},
        {Metric::VolumeDFreeBytes, MAX_SAFE, Source::MachineSampler, true},
        {Metric::InputTokens, 1, Source::ExplicitTaskEvent, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reading(c.metric, c.value, c.source).valid(), c.want)
            << name(c.metric) << " " << c.value << " from " << name(c.source);
    }
    Reading r = reading(Metric::InputTokens, 1, Source::CodexRollout);
    r.resets_unix_ms = MAX_SAFE + 1;
    EXPECT_FALSE(r.valid());
    r.resets_unix_ms = MAX_SAFE;
    EXPECT_TRUE(r.valid());
    r.stamp.ttl_ms = 0;
    EXPECT_FALSE(r.valid());
}

TEST(TelemetryValidity, Identity) {
    Identity id = identity();
    EXPECT_TRUE(id.valid());
    id.profile = "bbbbbbbbbbbbbbbb";
    EXPECT_TRUE(id.valid());
    id.account = "";
    EXPECT_FALSE(id.valid());
    id = identity();
    id.host = "HOST000000000000";
    EXPECT_FALSE(id.valid());

    Identity a = identity(ACCOUNT);
    Identity b = identity();
    EXPECT_NE(a, b);
    b.account = ACCOUNT;
    EXPECT_EQ(a, b);
}

TEST(TelemetryValidity, PaneRecord) {
    const auto tokens = [](Metric m, Source s = Source::CodexRollout) { return reading(m, 1, s); };
    const std::pair<std::function<Telemetry()>, bool> cases[] = {
        {[&] {
             return record({tokens(Metric::InputTokens), tokens(Metric::OutputTokens)});
         },
         true},
        {[&] {
             auto t = record({});
             t.version = 2;
             return t;
         },
         false},
        {[&] { return record({}, std::nullopt, Identity{}); }, false},
        {[&] { return record({reading(Metric::CpuUsedBp, 1, Source::MachineSampler)}); }, false},
        {[&] {
             return record({tokens(Metric::InputTokens),
                            tokens(Metric::InputTokens, Source::ClaudeTranscript)});
         },
         false},
        {[&] {
             return record({tokens(Metric::InputTokens),
                            reading(Metric::ContextUsedBp, 1, Source::ClaudeTranscript)});
         },
         false},
        {[&] {
             std::vector<Reading> many(33, tokens(Metric::InputTokens));
             return record(many);
         },
         false},
        {[&] { return record({reading(Metric::QuotaWeekUsedBp, 5, Source::ClaudeQuota)}); }, false},
        {[&] { return record({reading(Metric::QuotaWeekUsedBp, 5, Source::CodexQuota)}); }, false},
        {[&] {
             return record({reading(Metric::QuotaWeekUsedBp, 5, Source::ClaudeQuota)}, std::nullopt,
                           identity(ACCOUNT));
         },
         true},
        {[&] { return record({reading(Metric::QuotaWeekUsedBp, 5, Source::CodexRateLimits)}); },
         true},
        {[&] { return record({}, task(1)); }, true},
        {[&] {
             Task t = task(1);
             t.phase.reset();
             return record({}, t);
         },
         false},
        {[&] {
             Task t = task(1);
             t.phase.reset();
             t.progress_bp = 0;
             return record({}, t);
         },
         true},
        {[&] {
             Task t = task(1);
             t.progress_bp = 10001;
             return record({}, t);
         },
         false},
        {[&] {
             Task t = task(1);
             t.source = Source::CodexRollout;
             return record({}, t);
         },
         false},
        {[&] {
             Task t = task(1);
             t.stamp.ttl_ms = 0;
             return record({}, t);
         },
         false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].first().valid(), cases[i].second) << "case " << i;
    }
}

TEST(TelemetryValidity, EightDistinctPaneMetricsAreTheMost) {
    std::vector<Reading> all;
    for (uint8_t code = 0; code <= LAST_PANE_METRIC; ++code) {
        const Metric m = Metric(code);
        all.push_back(reading(m, 1, code >= 6 ? Source::CodexRateLimits : Source::CodexRollout));
    }
    EXPECT_TRUE(record(all).valid());
    all.push_back(reading(Metric::CpuUsedBp, 1, Source::MachineSampler));
    EXPECT_FALSE(record(all).valid());
}

TEST(TelemetryValidity, HostRecord) {
    HostTelemetry h{RECORD_VERSION,
                    std::string(16, '5'),
                    {reading(Metric::CpuUsedBp, 1, Source::MachineSampler),
                     reading(Metric::AgentsDone, 3, Source::PaneRoster)}};
    EXPECT_TRUE(h.valid());
    auto with = [&](auto change) {
        HostTelemetry copy = h;
        change(copy);
        return copy.valid();
    };
    EXPECT_FALSE(with([](HostTelemetry& x) { x.version = 2; }));
    EXPECT_FALSE(with([](HostTelemetry& x) { x.host = "short"; }));
    EXPECT_FALSE(with([](HostTelemetry& x) {
        x.readings.push_back(reading(Metric::InputTokens, 1, Source::CodexRollout));
    }));
    EXPECT_FALSE(with([](HostTelemetry& x) {
        x.readings.push_back(reading(Metric::CpuUsedBp, 2, Source::MachineSampler));
    }));
    EXPECT_FALSE(with([](HostTelemetry& x) {
        x.readings.assign(33, reading(Metric::CpuUsedBp, 2, Source::MachineSampler));
    }));
}

}  // namespace
