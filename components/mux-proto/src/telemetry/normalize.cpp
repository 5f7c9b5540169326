#include "mux_proto/telemetry/normalize.hpp"

#include <algorithm>

namespace mux_proto::telemetry::normalize {
namespace {

// Every telemetry number must stay below 2^53.
constexpr uint64_t LIMIT = MAX_SAFE + 1;

tl::unexpected<Refusal> refuse(Refusal r) {
    return tl::unexpected<Refusal>(r);
}

}  // namespace

Outcome Normalizer::observe(const Identity& identity, std::string_view epoch,
                            const Observation& obs) {
    if (identity != identity_ || epoch != epoch_) return refuse(Refusal::Foreign);
    if (!identity.valid() || !Id::valid(epoch) || obs.sequence >= LIMIT || obs.at_ms >= LIMIT ||
        obs.value >= LIMIT) {
        return refuse(Refusal::Invalid);
    }
    if (previous_ && (obs.sequence <= previous_->sequence || obs.at_ms <= previous_->at_ms)) {
        return refuse(Refusal::Stale);
    }

    Normalized out;
    if (accumulate_) {
        // Both terms are below 2^53, so the sum cannot wrap.
        out.total = total_ + obs.value;
        if (out.total >= LIMIT) return refuse(Refusal::Overflow);
        out.delta = obs.value;
    } else {
        out.total = obs.value;
        if (previous_ && obs.value >= previous_->value) out.delta = obs.value - previous_->value;
    }

    if (!previous_) {
        out.delta.reset();
        out.kind = Kind::First;
    } else if (!out.delta) {
        out.kind = Kind::Reset;
    } else if (obs.sequence - previous_->sequence > 1) {
        out.kind = Kind::Gap;
    } else {
        const uint64_t dt = obs.at_ms - previous_->at_ms;
        if (dt > SLOW_GAP_MS) {
            out.kind = Kind::Slow;
        } else {
            const unsigned __int128 rate = (unsigned __int128)(*out.delta) * 1'000'000u / dt;
            if (rate >= LIMIT) return refuse(Refusal::Overflow);
            out.rate = uint64_t(rate);
            out.kind = Kind::Rate;
        }
    }

    previous_ = obs;
    total_ = out.total;
    return out;
}

std::optional<TokenUsage> TokenUsage::normalize(const TokenUsage& usage,
                                                bool input_excludes_cache) {
    if (usage.input_tokens >= LIMIT || usage.cache_read_tokens >= LIMIT ||
        usage.cache_write_tokens >= LIMIT || usage.output_tokens >= LIMIT) {
        return std::nullopt;
    }
    const uint64_t cache = usage.cache_read_tokens + usage.cache_write_tokens;
    TokenUsage out = usage;
    if (input_excludes_cache) {
        out.input_tokens = usage.input_tokens + cache;
        if (out.input_tokens >= LIMIT) return std::nullopt;
    } else if (usage.input_tokens < cache) {
        return std::nullopt;
    }
    return out;
}

std::optional<TimedReading> TimedReading::create(Reading reading, uint64_t at) {
    if (!reading.valid()) return std::nullopt;
    return TimedReading(std::move(reading), at);
}

Reading TimedReading::for_delivery(uint64_t now_ms) const {
    Reading out = reading_;
    if (now_ms < at_) {
        out.stamp.age_ms = MAX_SAFE;
    } else {
        // The age is at most MAX_SAFE, so only a huge interval can wrap.
        const uint64_t elapsed = now_ms - at_;
        out.stamp.age_ms =
            elapsed > MAX_SAFE ? MAX_SAFE : std::min(out.stamp.age_ms + elapsed, MAX_SAFE);
    }
    return out;
}

bool TimedReading::replace(Reading reading, uint64_t now_ms) {
    if (!reading.valid() || now_ms < at_ || reading.metric != reading_.metric ||
        reading.source != reading_.source || reading.stamp.epoch != reading_.stamp.epoch ||
        reading.stamp.sequence <= reading_.stamp.sequence) {
        return false;
    }
    reading_ = std::move(reading);
    at_ = now_ms;
    return true;
}

}  // namespace mux_proto::telemetry::normalize
