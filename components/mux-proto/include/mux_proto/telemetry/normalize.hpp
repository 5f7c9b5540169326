// Counter normalisation for telemetry producers.
//
// A `Normalizer` turns successive observations of one counter into deltas,
// running totals and rates; `TokenUsage::normalize` brings an agent's four
// token counters to one accounting (input includes the cache); a
// `TimedReading` holds one reading with the instant its age held.
//
// Nothing here logs, blocks or takes locks; each value has one owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mux_proto/telemetry.hpp"

namespace mux_proto::telemetry::normalize {

// Above this many milliseconds between observations no rate is given.
inline constexpr uint64_t SLOW_GAP_MS = 30'000;

struct Observation {
    uint64_t sequence = 0;  // the producer's event sequence
    uint64_t at_ms = 0;     // the producer's clock
    uint64_t value = 0;     // the counter, or an increment when accumulating
    friend bool operator==(const Observation&, const Observation&) = default;
};

enum class Refusal : uint8_t {
    Foreign = 0,   // the identity or epoch is not the normaliser's
    Stale = 1,     // not strictly after the previous observation
    Invalid = 2,   // bad identity, epoch or number
    Overflow = 3,  // a total or rate would reach 2^53
};

enum class Kind : uint8_t {
    First = 0,  // no previous observation
    Reset = 1,  // a cumulative counter went down
    Gap = 2,    // a sequence was skipped
    Slow = 3,   // too long since the previous observation for a rate
    Rate = 4,   // a rate was computed
};

struct Normalized {
    std::optional<uint64_t> delta;
    std::optional<uint64_t> rate;  // thousandths of a unit per second
    uint64_t total = 0;
    Kind kind = Kind::First;
    friend bool operator==(const Normalized&, const Normalized&) = default;
};

using Outcome = base::Result<Normalized, Refusal>;

class Normalizer {
public:
    // `accumulate`: observations carry increments to be added up; otherwise
    // they carry cumulative totals.
    Normalizer(Identity identity, std::string epoch, bool accumulate)
        : identity_(std::move(identity)), epoch_(std::move(epoch)), accumulate_(accumulate) {}

    // Updates the normaliser only when the observation is accepted.
    Outcome observe(const Identity& identity, std::string_view epoch, const Observation& obs);

    uint64_t total() const { return total_; }
    const std::optional<Observation>& previous() const { return previous_; }

private:
    std::optional<Observation> previous_;
    Identity identity_;
    std::string epoch_;
    uint64_t total_ = 0;
    bool accumulate_;
};

struct TokenUsage {
    uint64_t input_tokens = 0;
    uint64_t cache_read_tokens = 0;
    uint64_t cache_write_tokens = 0;
    uint64_t output_tokens = 0;

    // The usage with input counting the cache: `input_excludes_cache` adds
    // the cache counters to input; otherwise input must already hold them.
    // None when a counter or that sum reaches 2^53, or input is short of the
    // cache.
    static std::optional<TokenUsage> normalize(const TokenUsage& usage, bool input_excludes_cache);
    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// A reading and the instant (milliseconds on its holder's clock) at which
// its `age_ms` held.
class TimedReading {
public:
    // None when the reading is not valid.
    static std::optional<TimedReading> create(Reading reading, uint64_t at);

    // A copy aged by the time since `at`; MAX_SAFE when `now_ms` is before it.
    Reading for_delivery(uint64_t now_ms) const;
    // Takes `reading` as of `now_ms` when it is valid, is the same metric,
    // source and epoch with a strictly higher sequence, and the clock did not
    // go back. Answers whether it replaced.
    bool replace(Reading reading, uint64_t now_ms);

    const Reading& reading() const { return reading_; }
    uint64_t at() const { return at_; }

private:
    TimedReading(Reading reading, uint64_t at) : reading_(std::move(reading)), at_(at) {}
    Reading reading_;
    uint64_t at_;
};

}  // namespace mux_proto::telemetry::normalize
