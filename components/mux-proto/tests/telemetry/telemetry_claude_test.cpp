#include "mux_proto/telemetry/claude.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "telemetry/telemetry_support.hpp"

namespace {

using namespace telemetry_test;
using namespace mux_proto::telemetry::claude;

const std::string SESSION = "sess-claude-1";

std::string line(const std::string& name) {
    return fixture("claude/transcript_lines.tsv", name);
}

ClaudeTranscript transcript() {
    auto r = ClaudeTranscript::create(SESSION, identity(), EPOCH);
    EXPECT_TRUE(r);
    return std::move(*r);
}

// `line` with its message id replaced.
std::string with_id(const std::string& text, const std::string& id) {
    std::string out = text;
    const std::string from = R"("id": "msg_a")";
    out.replace(out.find(from), from.size(), R"("id": ")" + id + '"');
    return out;
}

std::string with_output(const std::string& text, uint64_t output) {
    std::string out = text;
    const std::string from = R"("output_tokens": 10)";
    out.replace(out.find(from), from.size(), R"("output_tokens": )" + std::to_string(output));
    return out;
}

std::vector<std::pair<Metric, uint64_t>> values(const Telemetry& t) {
    std::vector<std::pair<Metric, uint64_t>> out;
    for (const Reading& r : t.readings) out.emplace_back(r.metric, r.value);
    return out;
}

ClaudeResult<bool> observe(ClaudeTranscript& r, const std::string& name) {
    return r.observe(line(name));
}

TEST(ClaudeTranscript, CreateChecksItsArguments) {
    EXPECT_EQ(ClaudeTranscript::create("", identity(), EPOCH).error(), ClaudeRefusal::Invalid);
    EXPECT_EQ(ClaudeStatusline::create(std::string(257, 's'), identity(), EPOCH).error(),
              ClaudeRefusal::Invalid);
    EXPECT_EQ(ClaudeMessageUsage::create(SESSION, Identity{}, EPOCH).error(),
              ClaudeRefusal::Invalid);
    EXPECT_EQ(ClaudeTranscript::create(SESSION, identity(), "xyz").error(), ClaudeRefusal::Invalid);
}

TEST(ClaudeTranscript, RepeatedLinesOfAMessageCountOnce) {
    ClaudeTranscript r = transcript();
    EXPECT_EQ(*observe(r, "a1"), true);
    EXPECT_EQ(*observe(r, "a2"), true);
    EXPECT_EQ(*observe(r, "a3"), false);
    EXPECT_EQ(r.totals(), (Counters{125, 25, 100, 20}));  // input counts the cache
    EXPECT_EQ(observe(r, "a_lower").error(), ClaudeRefusal::Invalid);
    EXPECT_EQ(r.totals().output, 25u);
}

TEST(ClaudeTranscript, ACounterMissingOnceStaysUnknown) {
    ClaudeTranscript r = transcript();
    ASSERT_TRUE(observe(r, "a1"));
    ASSERT_TRUE(observe(r, "b_cache_50"));
    EXPECT_EQ(r.totals().cache_read, 150u);
    EXPECT_EQ(*observe(r, "c_no_cache_read"), true);
    EXPECT_EQ(r.totals(), (Counters{std::nullopt, 17, std::nullopt, 20}));
    ASSERT_TRUE(observe(r, "b_cache_50"));
    EXPECT_FALSE(r.totals().cache_read);
    auto snap = r.snapshot(stamp(1), 1000);
    ASSERT_TRUE(snap);
    EXPECT_EQ(values(*snap), (std::vector<std::pair<Metric, uint64_t>>{
                                 {Metric::OutputTokens, 17}, {Metric::CacheWriteTokens, 20}}));
}

TEST(ClaudeTranscript, LinesRefusedOrSkipped) {
    std::string oversized = line("a1");
    oversized.insert(1, MAX_TRANSCRIPT_LINE_BYTES + 1 - oversized.size(), ' ');
    std::string at_cap = line("a1");
    at_cap.insert(1, MAX_TRANSCRIPT_LINE_BYTES - at_cap.size(), ' ');
    using Want = ClaudeResult<bool>;
    const auto refused = [](ClaudeRefusal r) { return Want(tl::unexpected(r)); };
    const std::pair<std::string, Want> cases[] = {
        {line("user"), false},
        {line("summary"), false},
        {line("sidechain"), false},
        {line("version_2_1_294"), true},
        {line("version_2_1_62"), refused(ClaudeRefusal::Invalid)},
        {line("assistant_other_session"), refused(ClaudeRefusal::Foreign)},
        {line("user_other_session"), refused(ClaudeRefusal::Foreign)},
        {line("session_null"), refused(ClaudeRefusal::Foreign)},
        {line("no_session"), refused(ClaudeRefusal::Foreign)},
        {line("no_sidechain_key"), refused(ClaudeRefusal::Invalid)},
        {line("usage_negative"), refused(ClaudeRefusal::Invalid)},
        {line("usage_text"), refused(ClaudeRefusal::Invalid)},
        {line("usage_not_object"), refused(ClaudeRefusal::Invalid)},
        {line("usage_sum_too_big"), refused(ClaudeRefusal::Invalid)},
        {line("empty_id"), refused(ClaudeRefusal::Invalid)},
        {line("role_user"), refused(ClaudeRefusal::Invalid)},
        {line("type_not_message"), refused(ClaudeRefusal::Invalid)},
        {line("truncated"), refused(ClaudeRefusal::Malformed)},
        {"[]", refused(ClaudeRefusal::Malformed)},
        {oversized, refused(ClaudeRefusal::Malformed)},
        {at_cap, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ClaudeTranscript r = transcript();
        EXPECT_EQ(r.observe(cases[i].first), cases[i].second) << "case " << i;
        if (!cases[i].second || !*cases[i].second) {
            EXPECT_EQ(r.remembered_messages(), 0u) << "case " << i;
            EXPECT_EQ(r.totals(), (Counters{0, 0, 0, 0})) << "case " << i;
        }
    }
}

TEST(ClaudeTranscript, UnknownVersionIsLoggedOncePerReader) {
    auto logger = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scope(logger);
    ClaudeTranscript r = transcript();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(observe(r, "version_2_1_62"));
    ASSERT_EQ(logger->lines().size(), 1u);
    EXPECT_NE(logger->lines()[0].message.find("\"2.1.62\""), std::string::npos);
    EXPECT_TRUE(observe(r, "a1"));
    EXPECT_EQ(logger->lines().size(), 1u);
}

// A long session holds more message ids than the reader remembers: the least
// recently seen ids are forgotten, their tokens staying in the totals, and
// counting goes on.
TEST(ClaudeTranscript, ForgetsTheLeastRecentlySeenMessagesPastTheCap) {
    ClaudeTranscript r = transcript();
    const std::string one = with_output(line("a1"), 1);
    for (size_t i = 0; i <= MAX_MESSAGES; ++i) {
        ASSERT_EQ(*r.observe(with_id(one, "m" + std::to_string(i))), true) << i;
    }
    EXPECT_EQ(r.remembered_messages(), MAX_MESSAGES);
    EXPECT_EQ(r.totals().output, MAX_MESSAGES + 1);

    // m1 is now the oldest; seeing it again makes m2 the oldest.
    ASSERT_TRUE(r.observe(with_id(with_output(line("a1"), 2), "m1")));
    EXPECT_EQ(r.totals().output, MAX_MESSAGES + 2);
    ASSERT_TRUE(r.observe(with_id(one, "new")));
    EXPECT_EQ(r.remembered_messages(), MAX_MESSAGES);
    // m1 is still known: its count is replaced, not added again.
    EXPECT_EQ(*r.observe(with_id(with_output(line("a1"), 2), "m1")), false);
    EXPECT_EQ(r.totals().output, MAX_MESSAGES + 3);
    auto snap = r.snapshot(stamp(1), 1);
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->valid());
}

TEST(ClaudeTranscript, SnapshotsAreRebuiltOnlyAfterAChange) {
    ClaudeTranscript r = transcript();
    auto empty = r.snapshot(stamp(1), 1000);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->readings.empty());
    EXPECT_TRUE(empty->valid());

    ASSERT_TRUE(observe(r, "a1"));
    auto first = r.snapshot(stamp(2), 2000);
    ASSERT_TRUE(first);
    EXPECT_EQ(values(*first), (std::vector<std::pair<Metric, uint64_t>>{
                                  {Metric::InputTokens, 125},
                                  {Metric::OutputTokens, 10},
                                  {Metric::CacheReadTokens, 100},
                                  {Metric::CacheWriteTokens, 20},
                                  {Metric::OutputMilliTokensPerSecond, 10000}}));
    EXPECT_EQ(first->readings[0].source, Source::ClaudeTranscript);
    EXPECT_TRUE(first->valid());

    // Nothing changed: a copy with the first stamps, and previous unmoved.
    auto again = r.snapshot(stamp(3), 3000);
    EXPECT_EQ(again, first);
    EXPECT_EQ(r.snapshot(stamp(2), 4000).error(), ClaudeRefusal::Stale);
    EXPECT_EQ(r.snapshot(stamp(3), 2000).error(), ClaudeRefusal::Stale);
    EXPECT_EQ(r.snapshot(stamp(3, OTHER_EPOCH), 4000).error(), ClaudeRefusal::Foreign);
    Stamp no_ttl = stamp(3);
    no_ttl.ttl_ms = 0;
    EXPECT_EQ(r.snapshot(no_ttl, 4000).error(), ClaudeRefusal::Invalid);

    ASSERT_TRUE(observe(r, "a2"));
    auto second = r.snapshot(stamp(3), 2500);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->readings[4], reading(Metric::OutputMilliTokensPerSecond, 30000,
                                           Source::ClaudeTranscript, stamp(3)));
}

TEST(ClaudeTranscript, BreakRateDropsTheRate) {
    ClaudeTranscript r = transcript();
    ASSERT_TRUE(observe(r, "a1"));
    ASSERT_TRUE(r.snapshot(stamp(1), 1000));
    ASSERT_TRUE(observe(r, "a2"));
    auto with_rate = r.snapshot(stamp(2), 2000);
    ASSERT_EQ(with_rate->readings.size(), 5u);

    r.break_rate();
    auto held = r.snapshot(stamp(3), 3000);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->readings.size(), 4u);
    EXPECT_EQ(held->readings[1].metric, Metric::OutputTokens);
    ASSERT_TRUE(observe(r, "b_cache_50"));
    auto rebuilt = r.snapshot(stamp(4), 4000);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->readings.size(), 4u);
}

TEST(ClaudeTranscript, ReadsATranscriptFile) {
    ClaudeTranscript r = transcript();
    for (const auto& l : fixture_lines("claude/transcript.jsonl")) ASSERT_TRUE(r.observe(l)) << l;
    EXPECT_EQ(r.totals(), (Counters{125 + 51, 25 + 3, 150, 20}));
}

std::string status(const std::string& percent, const std::string& session = SESSION) {
    return R"({"session_id":")" + session + R"(","context_window":{"used_percentage":)" + percent +
           "}}";
}

TEST(ClaudeStatusline, ContextUseFromTheWrittenPercentage) {
    const std::pair<std::string, std::optional<uint64_t>> cases[] = {
        {"42.5", 4250}, {"42.57", 4257},   {"7", 700},
        {"100", 10000}, {"0", 0},          {"0.01", 1},
        {"100.5", {}},  {"42.571", {}},    {"-1", {}},
        {"4.2e1", {}},  {"\"42\"", {}},    {"101", {}},
        {"1e2", {}},    {"100.00", 10000}, {"99999999999999999999999", {}},
        {"null", {}},
    };
    for (const auto& [percent, want] : cases) {
        auto r = *ClaudeStatusline::create(SESSION, identity(), EPOCH);
        auto got = r.observe(status(percent), stamp(1), 1);
        ASSERT_TRUE(got) << percent;
        std::optional<uint64_t> used;
        for (const Reading& reading : got->readings) {
            if (reading.metric == Metric::ContextUsedBp) used = reading.value;
        }
        EXPECT_EQ(used, want) << percent;
        EXPECT_TRUE(got->valid()) << percent;
    }
}

TEST(ClaudeStatusline, OutputCounterAndRate) {
    const std::string file = "claude/statusline.tsv";
    auto r = *ClaudeStatusline::create(SESSION, identity(), EPOCH);
    auto first = r.observe(fixture(file, "status_42_5"), stamp(1), 10000);
    ASSERT_TRUE(first);
    EXPECT_EQ(values(*first), (std::vector<std::pair<Metric, uint64_t>>{
                                  {Metric::ContextUsedBp, 4250}, {Metric::OutputTokens, 1000}}));
    EXPECT_EQ(first->readings[0].source, Source::ClaudeStatusline);

    EXPECT_EQ(r.observe(fixture(file, "status_next"), stamp(1), 11000).error(),
              ClaudeRefusal::Stale);
    EXPECT_EQ(r.observe(fixture(file, "status_no_session"), stamp(2), 11000).error(),
              ClaudeRefusal::Foreign);
    EXPECT_EQ(r.observe(status("1", "sess-other"), stamp(2), 11000).error(),
              ClaudeRefusal::Foreign);
    EXPECT_EQ(r.observe(status("1"), stamp(2, OTHER_EPOCH), 11000).error(), ClaudeRefusal::Foreign);
    EXPECT_EQ(r.observe(std::string(MAX_TEXT_BYTES + 1, ' '), stamp(2), 11000).error(),
              ClaudeRefusal::Malformed);

    auto second = r.observe(fixture(file, "status_next"), stamp(2), 11000);
    ASSERT_TRUE(second);
    EXPECT_EQ(values(*second), (std::vector<std::pair<Metric, uint64_t>>{
                                   {Metric::ContextUsedBp, 4300},
                                   {Metric::OutputTokens, 1600},
                                   {Metric::OutputMilliTokensPerSecond, 600000}}));
}

TEST(MessageUsage, InputCountsTheCache) {
    const std::pair<std::string, Counters> cases[] = {
        {R"({"input_tokens":5,"cache_read_input_tokens":100,"cache_creation_input_tokens":20,"output_tokens":3})",
         Counters{125, 3, 100, 20}},
        {R"({"input_tokens":5,"cache_read_input_tokens":100})", Counters{{}, {}, 100, {}}},
        {R"({"input_tokens":9007199254740990,"cache_read_input_tokens":1,"cache_creation_input_tokens":1})",
         Counters{{}, {}, 1, 1}},
        {R"({"output_tokens":-3,"cache_read_input_tokens":1.5})", Counters{}},
    };
    for (const auto& [text, want] : cases) {
        auto got = MessageUsage::parse(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(got->counters, want) << text;
    }
    EXPECT_EQ(MessageUsage::parse("[1]").error(), ClaudeRefusal::Malformed);
    EXPECT_EQ(MessageUsage::parse("{").error(), ClaudeRefusal::Malformed);
}

TEST(ClaudeMessageUsage, AddsIncrementsUntilACallIsSkipped) {
    auto r = *ClaudeMessageUsage::create(SESSION, identity(), EPOCH);
    const std::string full =
        R"({"input_tokens":5,"cache_read_input_tokens":10,"cache_creation_input_tokens":0,"output_tokens":4})";
    auto first = r.observe(SESSION, full, stamp(1), 1000);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0]->total, 15u);
    EXPECT_EQ((*first)[1]->kind, mux_proto::telemetry::normalize::Kind::First);

    // Output missing: that counter stops for good.
    auto second = r.observe(
        SESSION,
        R"({"input_tokens":5,"cache_read_input_tokens":10,"cache_creation_input_tokens":0})",
        stamp(2), 2000);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0]->total, 30u);
    EXPECT_EQ((*second)[0]->rate, 15000u);
    EXPECT_FALSE((*second)[1]);
    auto third = r.observe(SESSION, full, stamp(3), 3000);
    ASSERT_TRUE(third);
    EXPECT_TRUE((*third)[0]);
    EXPECT_FALSE((*third)[1]);

    EXPECT_EQ(r.observe("sess-other", full, stamp(4), 4000).error(), ClaudeRefusal::Foreign);
    EXPECT_EQ(r.observe(SESSION, full, stamp(3), 4000).error(), ClaudeRefusal::Stale);
    EXPECT_EQ(r.observe(SESSION, "nope", stamp(4), 4000).error(), ClaudeRefusal::Malformed);

    // Sequence 5 after 3: a call was skipped, so every counter stops.
    auto skipped = r.observe(SESSION, full, stamp(5), 5000);
    ASSERT_TRUE(skipped);
    for (const auto& outcome : *skipped) EXPECT_FALSE(outcome);
    auto later = r.observe(SESSION, full, stamp(6), 6000);
    ASSERT_TRUE(later);
    for (const auto& outcome : *later) EXPECT_FALSE(outcome);
}

}  // namespace
