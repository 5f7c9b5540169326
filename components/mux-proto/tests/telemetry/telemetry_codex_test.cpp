#include "mux_proto/telemetry/codex.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "telemetry/telemetry_support.hpp"

namespace {

using namespace telemetry_test;
using namespace mux_proto::telemetry::codex;

const std::string SESSION = "sess-codex-1";
const std::string FILE = "codex/lines.tsv";

std::string line(const std::string& name) {
    return fixture(FILE, name);
}

CodexRollout confirmed_reader() {
    auto r = CodexRollout::create(SESSION, identity(), EPOCH);
    EXPECT_TRUE(r);
    EXPECT_TRUE(r->confirm_session_meta(line("header_ok")));
    return std::move(*r);
}

std::vector<std::pair<Metric, uint64_t>> values(const Telemetry& t) {
    std::vector<std::pair<Metric, uint64_t>> out;
    for (const Reading& r : t.readings) out.emplace_back(r.metric, r.value);
    return out;
}

TEST(CodexRollout, CreateChecksItsArguments) {
    EXPECT_TRUE(CodexRollout::create(std::string(256, 's'), identity(), EPOCH));
    EXPECT_EQ(CodexRollout::create("", identity(), EPOCH).error(), CodexRefusal::Invalid);
    EXPECT_EQ(CodexRollout::create(std::string(257, 's'), identity(), EPOCH).error(),
              CodexRefusal::Invalid);
    EXPECT_EQ(CodexRollout::create(SESSION, Identity{}, EPOCH).error(), CodexRefusal::Invalid);
    EXPECT_EQ(CodexRollout::create(SESSION, identity(), "EPOCH").error(), CodexRefusal::Invalid);
}

TEST(CodexRollout, SessionHeaders) {
    const std::pair<std::string, std::optional<CodexRefusal>> cases[] = {
        {"header_ok", std::nullopt},
        {"header_alpha", std::nullopt},
        {"header_unknown_version", CodexRefusal::Unsupported},
        {"header_version_missing", CodexRefusal::Unsupported},
        {"header_other_session", CodexRefusal::Foreign},
        {"header_id_not_text", CodexRefusal::Foreign},
        {"header_truncated", CodexRefusal::Malformed},
        {"tokens_1", CodexRefusal::Unsupported},
        {"array_line", CodexRefusal::Malformed},
    };
    for (const auto& [name, want] : cases) {
        auto r = *CodexRollout::create(SESSION, identity(), EPOCH);
        ASSERT_TRUE(r.confirm_session_meta(line("header_ok")));
        auto got = r.confirm_session_meta(line(name));
        EXPECT_EQ(got ? std::nullopt : std::optional(got.error()), want) << name;
        // Every call starts by dropping the confirmation.
        EXPECT_EQ(r.confirmed(), !want) << name;
    }
}

TEST(CodexRollout, UnknownVersionIsLoggedOncePerReader) {
    auto logger = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scope(logger);
    auto r = *CodexRollout::create(SESSION, identity(), EPOCH);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.confirm_session_meta(line("header_unknown_version")).error(),
                  CodexRefusal::Unsupported);
    }
    const auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, base::log::Level::Warn);
    EXPECT_EQ(lines[0].target, "mux_proto::telemetry");
    EXPECT_NE(lines[0].message.find("\"0.163.0\""), std::string::npos) << lines[0].message;
    // A known version logs nothing.
    EXPECT_TRUE(r.confirm_session_meta(line("header_ok")));
    EXPECT_EQ(logger->lines().size(), 1u);
}

TEST(CodexRollout, TokenLinesGiveCountersAndRate) {
    CodexRollout r = confirmed_reader();
    auto first = r.observe(SESSION, line("tokens_1"), stamp(1), 10000);
    ASSERT_TRUE(first);
    EXPECT_EQ(values(first->telemetry),
              (std::vector<std::pair<Metric, uint64_t>>{{Metric::InputTokens, 1200},
                                                        {Metric::OutputTokens, 1000},
                                                        {Metric::CacheReadTokens, 200},
                                                        {Metric::CacheWriteTokens, 0}}));
    EXPECT_TRUE(first->telemetry.valid());
    EXPECT_EQ(first->telemetry.readings[0].source, Source::CodexRollout);
    EXPECT_EQ(first->telemetry.readings[0].stamp, stamp(1));

    auto second = r.observe(SESSION, line("tokens_2"), stamp(2), 11000);
    ASSERT_TRUE(second);
    EXPECT_EQ(values(second->telemetry), (std::vector<std::pair<Metric, uint64_t>>{
                                             {Metric::InputTokens, 1500},
                                             {Metric::OutputTokens, 1600},
                                             {Metric::OutputMilliTokensPerSecond, 600000},
                                             {Metric::CacheReadTokens, 300},
                                             {Metric::CacheWriteTokens, 0}}));
    EXPECT_EQ(second->last_turn, (TokenCounters{300, 600, 100, 0}));
    EXPECT_TRUE(second->telemetry.valid());

    r.break_rate();
    auto third = r.observe(SESSION, line("tokens_3"), stamp(3), 12000);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->telemetry.readings.size(), 4u);  // no rate across the break
}

TEST(CodexRollout, ObserveRefusals) {
    auto unconfirmed = *CodexRollout::create(SESSION, identity(), EPOCH);
    EXPECT_EQ(unconfirmed.observe(SESSION, line("tokens_1"), stamp(1), 1).error(),
              CodexRefusal::Foreign);

    CodexRollout r = confirmed_reader();
    ASSERT_TRUE(r.observe(SESSION, line("tokens_1"), stamp(5), 1000));
    Stamp bad_ttl = stamp(6);
    bad_ttl.ttl_ms = 0;
    const std::string oversized =
        line("tokens_2").insert(1, MAX_LINE_BYTES + 1 - line("tokens_2").size(), ' ');
    ASSERT_EQ(oversized.size(), MAX_LINE_BYTES + 1);
    struct Case {
        std::string session;
        std::string text;
        Stamp stamp;
        uint64_t at_ms;
        CodexRefusal want;
    };
    const Case cases[] = {
        {"sess-other", line("tokens_2"), stamp(6), 2000, CodexRefusal::Foreign},
        {SESSION, line("tokens_2"), stamp(6, OTHER_EPOCH), 2000, CodexRefusal::Foreign},
        {SESSION, line("tokens_2"), bad_ttl, 2000, CodexRefusal::Invalid},
        {SESSION, line("tokens_2"), stamp(6), MAX_SAFE + 1, CodexRefusal::Invalid},
        {SESSION, line("tokens_2"), stamp(5), 2000, CodexRefusal::Stale},
        {SESSION, line("tokens_2"), stamp(6), 1000, CodexRefusal::Stale},
        {SESSION, oversized, stamp(6), 2000, CodexRefusal::Malformed},
        {SESSION, line("tokens_truncated"), stamp(6), 2000, CodexRefusal::Malformed},
        {SESSION, line("array_line"), stamp(6), 2000, CodexRefusal::Malformed},
        {SESSION, line("header_ok"), stamp(6), 2000, CodexRefusal::Unsupported},
        {SESSION, line("other_event"), stamp(6), 2000, CodexRefusal::Unsupported},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto got = r.observe(c.session, c.text, c.stamp, c.at_ms);
        ASSERT_FALSE(got) << "case " << i;
        EXPECT_EQ(got.error(), c.want) << "case " << i;
    }
    // None of the refusals moved the reader: the next line still rates
    // against the first.
    auto next = r.observe(SESSION, line("tokens_2"), stamp(6), 2000);
    ASSERT_TRUE(next);
    EXPECT_EQ(values(next->telemetry)[2],
              std::make_pair(Metric::OutputMilliTokensPerSecond, uint64_t(600000)));
    // A line of exactly the cap is read.
    const std::string at_cap =
        line("tokens_3").insert(1, MAX_LINE_BYTES - line("tokens_3").size(), ' ');
    EXPECT_TRUE(r.observe(SESSION, at_cap, stamp(7), 3000));
}

TEST(CodexRollout, CountersThatCannotBeTrusted) {
    CodexRollout r = confirmed_reader();
    auto short_input = r.observe(SESSION, line("tokens_input_short"), stamp(1), 1);
    ASSERT_TRUE(short_input);
    EXPECT_EQ(values(short_input->telemetry),
              (std::vector<std::pair<Metric, uint64_t>>{{Metric::OutputTokens, 7}}));

    auto bad = r.observe(SESSION, line("tokens_bad_counters"), stamp(2), 2);
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->telemetry.readings.empty());
    auto none = r.observe(SESSION, line("tokens_no_info"), stamp(3), 3);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->telemetry.readings.empty());
    EXPECT_EQ(none->last_turn, TokenCounters{});
}

TEST(CodexRollout, SessionLimits) {
    using Limits = std::optional<CodexLimits>;
    const std::pair<std::string, Limits> cases[] = {
        {"limits_full", CodexLimits{CodexLimit{1235, 1'700'000'000'000}, CodexLimit{10000, {}}}},
        {"limits_both_session", CodexLimits{}},
        {"limits_fractional_minutes", CodexLimits{std::nullopt, CodexLimit{750, {}}}},
        {"limits_over_100", CodexLimits{}},
        {"limits_bad_reset", CodexLimits{}},
        {"limits_other_window", CodexLimits{}},
        {"limits_other_id", std::nullopt},
        {"limits_missing", std::nullopt},
    };
    CodexRollout r = confirmed_reader();
    for (const auto& [name, want] : cases) {
        auto got = r.session_limits(line(name));
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, want) << name;
    }
    EXPECT_EQ(r.session_limits(line("limits_not_object")).error(), CodexRefusal::Unsupported);
    EXPECT_EQ(r.session_limits(line("header_ok")).error(), CodexRefusal::Unsupported);
    EXPECT_EQ(r.session_limits(line("tokens_truncated")).error(), CodexRefusal::Malformed);
    auto unconfirmed = *CodexRollout::create(SESSION, identity(), EPOCH);
    EXPECT_EQ(unconfirmed.session_limits(line("limits_full")).error(), CodexRefusal::Foreign);
}

// A whole rollout fed the way the collector feeds it: the header first, then
// every token-count line with a fresh stamp.
TEST(CodexRollout, ReadsARolloutFile) {
    const auto lines = fixture_lines("codex/rollout.jsonl");
    ASSERT_EQ(lines.size(), 5u);
    auto r = *CodexRollout::create(SESSION, identity(), EPOCH);
    ASSERT_TRUE(r.confirm_session_meta(lines[0]));
    uint64_t sequence = 0;
    std::vector<uint64_t> outputs;
    for (size_t i = 1; i < lines.size(); ++i) {
        ++sequence;
        auto got = r.observe(SESSION, lines[i], stamp(sequence), 1000 * sequence);
        if (!got) {
            EXPECT_EQ(got.error(), CodexRefusal::Unsupported);
            continue;
        }
        EXPECT_TRUE(got->telemetry.valid());
        outputs.push_back(got->telemetry.readings[1].value);
    }
    EXPECT_EQ(outputs, (std::vector<uint64_t>{1000, 1600, 1900}));
}

}  // namespace
