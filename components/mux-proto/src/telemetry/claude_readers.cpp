// The claude status-line and message-usage readers, the usage-object reader
// they share with the transcript, and the checks all three make.
#include <vector>

#include "mux_proto/telemetry/claude.hpp"
#include "telemetry/agent_line.hpp"
#include "telemetry/claude_common.hpp"

namespace mux_proto::telemetry::claude {
namespace {

using agent::member;

// Finds the written text of the number at context_window.used_percentage.
// The tree keeps numbers as binary values, where 42.57 is not exact; the
// status line's percentage is read from its digits instead.
class PercentText final : public nlohmann::json_sax<Json> {
public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t v) override {
        return number(std::to_string(v));  // negative: refused by its sign
    }
    bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
    bool number_float(number_float_t, const string_t& text) override { return number(text); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        path_.push_back({true, {}});
        return true;
    }
    bool key(string_t& k) override {
        path_.back().key = k;
        return true;
    }
    bool end_object() override { return pop(); }
    bool start_array(std::size_t) override {
        path_.push_back({false, {}});
        return true;
    }
    bool end_array() override { return pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    const std::optional<std::string>& text() const { return text_; }

private:
    struct Level {
        bool object;
        std::string key;
    };
    bool at_percentage() const {
        return path_.size() == 2 && path_[0].object && path_[0].key == "context_window" &&
               path_[1].object && path_[1].key == "used_percentage";
    }
    bool scalar() { return true; }
    bool number(std::string text) {
        if (at_percentage()) text_ = std::move(text);
        return true;
    }
    bool pop() {
        path_.pop_back();
        return true;
    }

    std::vector<Level> path_;
    std::optional<std::string> text_;
};

std::optional<uint64_t> context_used_bp(std::string_view text) {
    PercentText finder;
    // The text has already been read once, so this pass cannot fail.
    if (!Json::sax_parse(text.begin(), text.end(), &finder) || !finder.text()) return std::nullopt;
    return percent_text_to_bp(*finder.text());
}

}  // namespace

bool reader_args_ok(std::string_view session, const Identity& identity, std::string_view epoch) {
    return agent::session_ok(session) && identity.valid() && Id::valid(epoch);
}

std::optional<ClaudeRefusal> check_claude_call(bool ours, const Stamp& stamp, uint64_t at_ms,
                                               const std::optional<CallMark>& previous) {
    switch (agent::check_call(ours, stamp, at_ms, previous)) {
        case agent::CallCheck::Foreign:
            return ClaudeRefusal::Foreign;
        case agent::CallCheck::Invalid:
            return ClaudeRefusal::Invalid;
        case agent::CallCheck::Stale:
            return ClaudeRefusal::Stale;
        case agent::CallCheck::Ok:
            break;
    }
    return std::nullopt;
}

void append_token_readings(std::vector<Reading>& readings, const Counters& counters, Source source,
                           const Stamp& stamp) {
    const std::pair<Metric, const std::optional<uint64_t>*> order[] = {
        {Metric::InputTokens, &counters.input},
        {Metric::OutputTokens, &counters.output},
        {Metric::CacheReadTokens, &counters.cache_read},
        {Metric::CacheWriteTokens, &counters.cache_write},
    };
    for (const auto& [metric, value] : order) {
        if (*value) readings.push_back(agent::make_reading(metric, **value, source, stamp));
    }
}

std::optional<uint64_t> percent_text_to_bp(std::string_view text) {
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    auto digits = [](std::string_view s) {
        for (char c : s) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    };
    if (whole.empty() || !digits(whole) || !digits(fraction)) return std::nullopt;
    if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 2)) {
        return std::nullopt;
    }
    uint64_t bp = 0;
    for (char c : whole) {
        bp = bp * 10 + uint64_t(c - '0');
        if (bp > 100) return std::nullopt;  // past 100 % long before any overflow
    }
    bp *= 100;
    if (!fraction.empty()) bp += uint64_t(fraction[0] - '0') * 10;
    if (fraction.size() == 2) bp += uint64_t(fraction[1] - '0');
    if (bp > 10000) return std::nullopt;
    return bp;
}

MessageUsage MessageUsage::from_object(const Json& usage) {
    MessageUsage out;
    Counters& c = out.counters;
    c.output = agent::safe_count(member(usage, "output_tokens"));
    c.cache_read = agent::safe_count(member(usage, "cache_read_input_tokens"));
    c.cache_write = agent::safe_count(member(usage, "cache_creation_input_tokens"));
    const auto raw_input = agent::safe_count(member(usage, "input_tokens"));
    // Input counts the cache too, as codex reports it. Each term is below
    // 2^53, so the sum cannot wrap.
    if (raw_input && c.cache_read && c.cache_write) {
        const uint64_t sum = *raw_input + *c.cache_read + *c.cache_write;
        if (sum <= MAX_SAFE) c.input = sum;
    }
    return out;
}

ClaudeResult<MessageUsage> MessageUsage::parse(std::string_view text) {
    auto json = agent::read_object(text, MAX_TEXT_BYTES);
    if (!json) return refuse(ClaudeRefusal::Malformed);
    return from_object(*json);
}

ClaudeResult<ClaudeStatusline> ClaudeStatusline::create(std::string_view session, Identity identity,
                                                        std::string epoch) {
    if (!reader_args_ok(session, identity, epoch)) return refuse(ClaudeRefusal::Invalid);
    return ClaudeStatusline(std::string(session), std::move(identity), std::move(epoch));
}

ClaudeResult<Telemetry> ClaudeStatusline::observe(std::string_view text, const Stamp& stamp,
                                                  uint64_t at_ms) {
    auto json = agent::read_object(text, MAX_TEXT_BYTES);
    if (!json) return refuse(ClaudeRefusal::Malformed);
    const Json& session = member(*json, "session_id");
    if (!session.is_string()) return refuse(ClaudeRefusal::Foreign);
    const bool ours = session.get_ref<const std::string&>() == session_ && stamp.epoch == epoch_;
    if (auto refusal = check_claude_call(ours, stamp, at_ms, previous_)) return refuse(*refusal);

    std::vector<Reading> readings;
    if (auto used = context_used_bp(text)) {
        readings.push_back(
            agent::make_reading(Metric::ContextUsedBp, *used, Source::ClaudeStatusline, stamp));
    }
    const Json& window = member(*json, "context_window");
    if (auto output = agent::safe_count(member(window, "total_output_tokens"))) {
        // A refused observation only leaves the output counter out.
        if (auto n = output_.observe(identity_, epoch_, {stamp.sequence, at_ms, *output})) {
            readings.push_back(agent::make_reading(Metric::OutputTokens, n->total,
                                                   Source::ClaudeStatusline, stamp));
            if (n->rate) {
                readings.push_back(agent::make_reading(Metric::OutputMilliTokensPerSecond, *n->rate,
                                                       Source::ClaudeStatusline, stamp));
            }
        }
    }
    previous_ = CallMark{stamp.sequence, at_ms};
    return agent::make_record(identity_, std::move(readings));
}

ClaudeMessageUsage::ClaudeMessageUsage(std::string session, Identity identity, std::string epoch)
    : session_(std::move(session)),
      identity_(std::move(identity)),
      epoch_(std::move(epoch)),
      counters_{normalize::Normalizer(identity_, epoch_, true),
                normalize::Normalizer(identity_, epoch_, true),
                normalize::Normalizer(identity_, epoch_, true),
                normalize::Normalizer(identity_, epoch_, true)} {}

ClaudeResult<ClaudeMessageUsage> ClaudeMessageUsage::create(std::string_view session,
                                                            Identity identity, std::string epoch) {
    if (!reader_args_ok(session, identity, epoch)) return refuse(ClaudeRefusal::Invalid);
    return ClaudeMessageUsage(std::string(session), std::move(identity), std::move(epoch));
}

ClaudeResult<ClaudeMessageUsage::Outcomes> ClaudeMessageUsage::observe(std::string_view session,
                                                                       std::string_view text,
                                                                       const Stamp& stamp,
                                                                       uint64_t at_ms) {
    const bool ours = session == session_ && stamp.epoch == epoch_;
    if (auto refusal = check_claude_call(ours, stamp, at_ms, previous_)) return refuse(*refusal);
    auto usage = MessageUsage::parse(text);
    if (!usage) return tl::unexpected(usage.error());

    // Increments after a skipped call would add up to a wrong total.
    if (previous_ && stamp.sequence - previous_->sequence > 1) alive_.fill(false);

    const Counters& c = usage->counters;
    const std::optional<uint64_t> values[] = {c.input, c.output, c.cache_read, c.cache_write};
    Outcomes out;
    for (size_t i = 0; i < counters_.size(); ++i) {
        if (!values[i] || !alive_[i]) {
            alive_[i] = false;
            continue;
        }
        auto n = counters_[i].observe(identity_, epoch_, {stamp.sequence, at_ms, *values[i]});
        if (n) {
            out[i] = *n;
        } else {
            alive_[i] = false;
        }
    }
    previous_ = CallMark{stamp.sequence, at_ms};
    return out;
}

}  // namespace mux_proto::telemetry::claude
