#include "mux_proto/telemetry/codex.hpp"

#include <cmath>

#include "telemetry/agent_line.hpp"

namespace mux_proto::telemetry::codex {
namespace {

using agent::member;

tl::unexpected<CodexRefusal> refuse(CodexRefusal r) {
    return tl::unexpected<CodexRefusal>(r);
}

bool is_token_count(const Json& line) {
    return agent::is_text(member(line, "type"), "event_msg") &&
           agent::is_text(member(member(line, "payload"), "type"), "token_count");
}

// A window's reading, or none when its use or reset time is unusable.
std::optional<CodexLimit> read_limit(const Json& window) {
    const Json& used = member(window, "used_percent");
    if (!used.is_number()) return std::nullopt;
    const double percent = used.get<double>();
    if (!std::isfinite(percent) || percent < 0 || percent > 100) return std::nullopt;
    CodexLimit out;
    out.used = uint64_t(std::round(percent * 100));  // halves away from zero

    const Json& resets = member(window, "resets_at");
    if (resets.is_null()) return out;
    if (!resets.is_number_unsigned()) return std::nullopt;
    const uint64_t seconds = resets.get<uint64_t>();
    if (seconds < 1 || seconds > MAX_SAFE / 1000) return std::nullopt;
    out.resets_unix_ms = seconds * 1000;
    return out;
}

constexpr Metric COUNTER_METRICS[] = {Metric::InputTokens, Metric::OutputTokens,
                                      Metric::CacheReadTokens, Metric::CacheWriteTokens};
constexpr size_t OUTPUT = 1;

}  // namespace

TokenCounters read_token_counters(const Json& usage) {
    TokenCounters c;
    c.input = agent::safe_count(member(usage, "input_tokens"));
    c.output = agent::safe_count(member(usage, "output_tokens"));
    c.cache_read = agent::safe_count(member(usage, "cached_input_tokens"));
    c.cache_write = agent::safe_count(member(usage, "cache_write_input_tokens"));
    // Codex's input already counts the cached tokens; input short of them
    // means the three cannot be trusted together.
    if (c.input && *c.input < c.cache_read.value_or(0) + c.cache_write.value_or(0)) {
        c.input.reset();
        c.cache_read.reset();
        c.cache_write.reset();
    }
    return c;
}

CodexRollout::CodexRollout(std::string session, Identity identity, std::string epoch)
    : session_(std::move(session)),
      identity_(std::move(identity)),
      epoch_(std::move(epoch)),
      counters_(fresh_counters()),
      versions_("codex rollout", CODEX_CLI_VERSIONS) {}

std::array<normalize::Normalizer, 4> CodexRollout::fresh_counters() const {
    auto make = [this] { return normalize::Normalizer(identity_, epoch_, false); };
    return {make(), make(), make(), make()};
}

CodexResult<CodexRollout> CodexRollout::create(std::string_view session, Identity identity,
                                               std::string epoch) {
    if (!agent::session_ok(session) || !identity.valid() || !Id::valid(epoch)) {
        return refuse(CodexRefusal::Invalid);
    }
    return CodexRollout(std::string(session), std::move(identity), std::move(epoch));
}

CodexResult<void> CodexRollout::confirm_session_meta(std::string_view line) {
    confirmed_ = false;
    auto json = agent::read_object(line, MAX_LINE_BYTES);
    if (!json) return refuse(CodexRefusal::Malformed);
    if (!agent::is_text(member(*json, "type"), "session_meta")) {
        return refuse(CodexRefusal::Unsupported);
    }
    const Json& payload = member(*json, "payload");
    if (!agent::is_text(member(payload, "id"), session_)) return refuse(CodexRefusal::Foreign);
    if (!versions_.admits(member(payload, "cli_version"))) {
        return refuse(CodexRefusal::Unsupported);
    }
    confirmed_ = true;
    return {};
}

CodexResult<std::optional<CodexLimits>> CodexRollout::session_limits(std::string_view line) const {
    if (!confirmed_) return refuse(CodexRefusal::Foreign);
    auto json = agent::read_object(line, MAX_LINE_BYTES);
    if (!json) return refuse(CodexRefusal::Malformed);
    if (!is_token_count(*json)) return refuse(CodexRefusal::Unsupported);
    const Json& limits = member(member(*json, "payload"), "rate_limits");
    if (limits.is_null()) return std::optional<CodexLimits>();
    if (!limits.is_object()) return refuse(CodexRefusal::Unsupported);
    if (!agent::is_text(member(limits, "limit_id"), "codex")) return std::optional<CodexLimits>();

    // A slot named by both windows is ambiguous and carries nothing.
    int session_count = 0;
    int week_count = 0;
    CodexLimits out;
    for (std::string_view key : {"primary", "secondary"}) {
        const Json& window = member(limits, key);
        if (window.is_null()) continue;
        const Json& minutes = member(window, "window_minutes");
        if (!minutes.is_number_integer()) continue;
        if (minutes.is_number_unsigned() && minutes.get<uint64_t>() == SESSION_WINDOW_MINUTES) {
            ++session_count;
            out.session = read_limit(window);
        } else if (minutes.is_number_unsigned() && minutes.get<uint64_t>() == WEEK_WINDOW_MINUTES) {
            ++week_count;
            out.week = read_limit(window);
        }
    }
    if (session_count != 1) out.session.reset();
    if (week_count != 1) out.week.reset();
    return std::optional<CodexLimits>(out);
}

CodexResult<Observed> CodexRollout::observe(std::string_view session, std::string_view line,
                                            const Stamp& stamp, uint64_t at_ms) {
    const bool ours = confirmed_ && session == session_ && stamp.epoch == epoch_;
    switch (agent::check_call(ours, stamp, at_ms, previous_)) {
        case agent::CallCheck::Foreign:
            return refuse(CodexRefusal::Foreign);
        case agent::CallCheck::Invalid:
            return refuse(CodexRefusal::Invalid);
        case agent::CallCheck::Stale:
            return refuse(CodexRefusal::Stale);
        case agent::CallCheck::Ok:
            break;
    }
    auto json = agent::read_object(line, MAX_LINE_BYTES);
    if (!json) return refuse(CodexRefusal::Malformed);
    if (!is_token_count(*json)) return refuse(CodexRefusal::Unsupported);

    const Json& info = member(member(*json, "payload"), "info");
    const TokenCounters totals = read_token_counters(member(info, "total_token_usage"));
    Observed out;
    out.last_turn = read_token_counters(member(info, "last_token_usage"));

    const std::optional<uint64_t> values[] = {totals.input, totals.output, totals.cache_read,
                                              totals.cache_write};
    std::vector<Reading> readings;
    for (size_t i = 0; i < counters_.size(); ++i) {
        if (!values[i]) continue;
        // A refused observation costs only the rate; the counter still goes out.
        auto normalized =
            counters_[i].observe(identity_, epoch_, {stamp.sequence, at_ms, *values[i]});
        readings.push_back(
            agent::make_reading(COUNTER_METRICS[i], *values[i], Source::CodexRollout, stamp));
        if (i == OUTPUT && normalized && normalized->rate) {
            readings.push_back(agent::make_reading(Metric::OutputMilliTokensPerSecond,
                                                   *normalized->rate, Source::CodexRollout, stamp));
        }
    }
    previous_ = CallMark{stamp.sequence, at_ms};
    out.telemetry = agent::make_record(identity_, std::move(readings));
    return out;
}

void CodexRollout::break_rate() {
    counters_ = fresh_counters();
}

}  // namespace mux_proto::telemetry::codex
