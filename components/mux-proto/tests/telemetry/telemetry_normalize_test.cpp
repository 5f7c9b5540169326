#include "mux_proto/telemetry/normalize.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "telemetry/telemetry_support.hpp"

namespace {

using namespace telemetry_test;
using namespace mux_proto::telemetry::normalize;

uint64_t clock_ms(const base::ManualClock& clock) {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
            .count());
}

struct Step {
    uint64_t advance_ms;  // clock movement before the observation
    uint64_t sequence;
    uint64_t value;
    Outcome want;
};

Outcome ok(Kind kind, uint64_t total, std::optional<uint64_t> delta = std::nullopt,
           std::optional<uint64_t> rate = std::nullopt) {
    return Normalized{delta, rate, total, kind};
}
Outcome refused(Refusal r) {
    return tl::unexpected(r);
}

void run(Normalizer& n, const std::vector<Step>& steps) {
    base::ManualClock clock;
    for (size_t i = 0; i < steps.size(); ++i) {
        clock.advance(std::chrono::milliseconds(steps[i].advance_ms));
        const Outcome got =
            n.observe(identity(), EPOCH, {steps[i].sequence, clock_ms(clock), steps[i].value});
        EXPECT_EQ(got, steps[i].want) << "step " << i;
    }
}

TEST(Normalizer, CumulativeDeltasRatesGapsAndResets) {
    Normalizer n(identity(), EPOCH, false);
    run(n, {
               {1000, 1, 100, ok(Kind::First, 100)},
               {1000, 2, 150, ok(Kind::Rate, 150, 50, 50000)},
               {500, 4, 160, ok(Kind::Gap, 160, 10)},
               {37500, 5, 170, ok(Kind::Slow, 170, 10)},
               {1, 6, 20, ok(Kind::Reset, 20)},
               {0, 7, 30, refused(Refusal::Stale)},          // same instant
               {3, 6, 30, refused(Refusal::Stale)},          // sequence went back
               {29000, 7, 30, ok(Kind::Rate, 30, 10, 344)},  // 10 over 29.003 s
               {1, 8, 30, ok(Kind::Rate, 30, 0, 0)},
           });
    EXPECT_EQ(n.total(), 30u);
}

TEST(Normalizer, AccumulatingAddsIncrements) {
    Normalizer n(identity(), EPOCH, true);
    run(n, {
               {10, 1, 5, ok(Kind::First, 5)},
               {250, 2, 5, ok(Kind::Rate, 10, 5, 20000)},
               {10, 3, MAX_SAFE - 9, refused(Refusal::Overflow)},
               {10, 4, MAX_SAFE - 10, ok(Kind::Gap, MAX_SAFE, MAX_SAFE - 10)},
           });
}

TEST(Normalizer, RateOverflowIsRefusedAndChangesNothing) {
    Normalizer n(identity(), EPOCH, false);
    run(n, {
               {10, 1, 0, ok(Kind::First, 0)},
               {1, 2, MAX_SAFE, refused(Refusal::Overflow)},
               {1, 2, 1000, ok(Kind::Rate, 1000, 1000, 500'000'000)},
           });
}

TEST(Normalizer, RefusesForeignAndInvalidInput) {
    Normalizer n(identity(), EPOCH, false);
    Identity other = identity();
    other.pane = "fedcba9876543210";
    EXPECT_EQ(n.observe(other, EPOCH, {1, 1, 1}), refused(Refusal::Foreign));
    EXPECT_EQ(n.observe(identity(), OTHER_EPOCH, {1, 1, 1}), refused(Refusal::Foreign));
    EXPECT_EQ(n.observe(identity(), EPOCH, {MAX_SAFE + 1, 1, 1}), refused(Refusal::Invalid));
    EXPECT_EQ(n.observe(identity(), EPOCH, {1, MAX_SAFE + 1, 1}), refused(Refusal::Invalid));
    EXPECT_EQ(n.observe(identity(), EPOCH, {1, 1, MAX_SAFE + 1}), refused(Refusal::Invalid));
    EXPECT_FALSE(n.previous());

    Normalizer bad(Identity{}, "short", false);
    EXPECT_EQ(bad.observe(Identity{}, "short", {1, 1, 1}), refused(Refusal::Invalid));
}

TEST(TokenUsage, Normalize) {
    struct Case {
        TokenUsage in;
        bool excludes_cache;
        std::optional<TokenUsage> want;
    };
    const Case cases[] = {
        {{10, 6, 5, 1}, false, std::nullopt},
        {{10, 6, 5, 1}, true, TokenUsage{21, 6, 5, 1}},
        {{11, 6, 5, 1}, false, TokenUsage{11, 6, 5, 1}},
        {{MAX_SAFE - 1, 1, 1, 0}, true, std::nullopt},
        {{MAX_SAFE - 2, 1, 1, 0}, true, TokenUsage{MAX_SAFE, 1, 1, 0}},
        {{1, 0, 0, MAX_SAFE + 1}, false, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(TokenUsage::normalize(cases[i].in, cases[i].excludes_cache), cases[i].want)
            << "case " << i;
    }
}

TEST(TimedReading, AgesForDeliveryAndReplacesOnlyNewer) {
    EXPECT_FALSE(TimedReading::create(reading(Metric::CpuUsedBp, 1, Source::CodexQuota), 0));

    auto t = TimedReading::create(
        reading(Metric::QuotaWeekUsedBp, 10, Source::CodexRateLimits, stamp(5, EPOCH, 100)), 1000);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->for_delivery(1500).stamp.age_ms, 600u);
    EXPECT_EQ(t->for_delivery(999).stamp.age_ms, MAX_SAFE);
    EXPECT_EQ(t->for_delivery(UINT64_MAX).stamp.age_ms, MAX_SAFE);

    const auto newer = [](uint64_t seq, Source s = Source::CodexRateLimits,
                          std::string epoch = EPOCH) {
        return reading(Metric::QuotaWeekUsedBp, 20, s, stamp(seq, std::move(epoch)));
    };
    EXPECT_FALSE(t->replace(newer(5), 2000));
    EXPECT_FALSE(t->replace(newer(6, Source::CodexQuota), 2000));
    EXPECT_FALSE(t->replace(newer(6, Source::CodexRateLimits, OTHER_EPOCH), 2000));
    EXPECT_FALSE(t->replace(newer(6), 999));
    EXPECT_EQ(t->reading().value, 10u);
    EXPECT_TRUE(t->replace(newer(6), 2000));
    EXPECT_EQ(t->reading().value, 20u);
    EXPECT_EQ(t->at(), 2000u);
}

}  // namespace
