// The transcript reader keeps, per message id, the last usage seen, so that
// the repeated lines of one streamed message count once: a line replaces its
// message's earlier contribution to the totals instead of adding to it.
#include <algorithm>

#include "mux_proto/telemetry/claude.hpp"
#include "telemetry/agent_line.hpp"
#include "telemetry/claude_common.hpp"

namespace mux_proto::telemetry::claude {
namespace {

using agent::member;

constexpr std::string_view USAGE_KEYS[] = {
    "input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"};

// Every usage key is missing, null or a count below 2^53.
bool usage_keys_ok(const Json& usage) {
    return std::all_of(std::begin(USAGE_KEYS), std::end(USAGE_KEYS), [&](std::string_view key) {
        const Json& v = member(usage, key);
        return v.is_null() || agent::safe_count(v);
    });
}

bool message_id_ok(const Json& id) {
    if (!id.is_string()) return false;
    const size_t size = id.get_ref<const std::string&>().size();
    return size >= 1 && size <= MAX_MESSAGE_ID_BYTES;
}

// Moves one counter of a message from `previous` to `line` and keeps the
// running total in step. False when the line cannot be counted.
bool count(const std::optional<uint64_t>& line, const std::optional<uint64_t>& previous,
           std::optional<uint64_t>& stored, std::optional<uint64_t>& total, bool& summed) {
    if (line && previous && *line < *previous) return false;  // a message's count never drops
    if (line) stored = line;
    if (!line || !total) {
        total.reset();  // a counter that cannot be summed once stays unknown
        return true;
    }
    const uint64_t before = previous.value_or(0);
    if (*total < before) return false;
    const uint64_t next = *total - before + *line;
    if (next > MAX_SAFE) return false;
    total = next;
    summed = true;
    return true;
}

}  // namespace

ClaudeTranscript::ClaudeTranscript(std::string session, Identity identity, std::string epoch)
    : session_(std::move(session)),
      identity_(std::move(identity)),
      epoch_(std::move(epoch)),
      rate_(fresh_rate()),
      versions_("claude transcript", CLAUDE_CODE_VERSIONS) {}

ClaudeResult<ClaudeTranscript> ClaudeTranscript::create(std::string_view session, Identity identity,
                                                        std::string epoch) {
    if (!reader_args_ok(session, identity, epoch)) return refuse(ClaudeRefusal::Invalid);
    return ClaudeTranscript(std::string(session), std::move(identity), std::move(epoch));
}

ClaudeResult<bool> ClaudeTranscript::observe(std::string_view line) {
    auto json = agent::read_object(line, MAX_TRANSCRIPT_LINE_BYTES);
    if (!json) return refuse(ClaudeRefusal::Malformed);
    const bool has_session = agent::has_member(*json, "sessionId");
    if (has_session && !agent::is_text(member(*json, "sessionId"), session_)) {
        return refuse(ClaudeRefusal::Foreign);
    }
    const Json& sidechain = member(*json, "isSidechain");
    if (!agent::is_text(member(*json, "type"), "assistant") || sidechain == true) return false;
    if (!has_session) return refuse(ClaudeRefusal::Foreign);

    const Json& message = member(*json, "message");
    const Json& id_json = member(message, "id");
    if (!versions_.admits(member(*json, "version")) || sidechain != false ||
        !agent::is_text(member(message, "type"), "message") ||
        !agent::is_text(member(message, "role"), "assistant") || !message_id_ok(id_json)) {
        return refuse(ClaudeRefusal::Invalid);
    }

    const Json& usage_json = member(message, "usage");
    if (!usage_json.is_object() || !usage_keys_ok(usage_json)) {
        return refuse(ClaudeRefusal::Invalid);
    }
    if (base::json::dump(usage_json).size() > MAX_TEXT_BYTES) {
        return refuse(ClaudeRefusal::Malformed);
    }
    const MessageUsage usage = MessageUsage::from_object(usage_json);
    const std::optional<uint64_t> raw_input = agent::safe_count(member(usage_json, "input_tokens"));
    if (raw_input && usage.counters.cache_read && usage.counters.cache_write &&
        !usage.counters.input) {
        return refuse(ClaudeRefusal::Invalid);  // the sum reached 2^53
    }

    const std::string& id = id_json.get_ref<const std::string&>();
    auto known = messages_.find(id);
    Message previous;
    if (known != messages_.end()) previous = known->second;

    Message next = previous;
    Counters totals = totals_;
    bool summed = false;
    const Counters& in = usage.counters;
    const Counters& was = previous.counters;
    Counters& store = next.counters;
    if (!count(in.input, was.input, store.input, totals.input, summed) ||
        !count(in.output, was.output, store.output, totals.output, summed) ||
        !count(in.cache_read, was.cache_read, store.cache_read, totals.cache_read, summed) ||
        !count(in.cache_write, was.cache_write, store.cache_write, totals.cache_write, summed)) {
        return refuse(ClaudeRefusal::Invalid);
    }
    if (raw_input && previous.raw_input && *raw_input < *previous.raw_input) {
        return refuse(ClaudeRefusal::Invalid);
    }
    if (raw_input) next.raw_input = raw_input;

    // Every check passed: from here on the line is taken.
    const bool changed = totals != totals_ || (messages_.empty() && summed);
    if (known != messages_.end()) {
        recency_.splice(recency_.end(), recency_, known->second.order);
        next.order = known->second.order;
        known->second = next;
    } else {
        if (messages_.size() >= MAX_MESSAGES) {
            messages_.erase(recency_.front());
            recency_.pop_front();
        }
        next.order = recency_.insert(recency_.end(), id);
        messages_.emplace(id, next);
    }
    totals_ = totals;
    changed_ = changed_ || changed;
    return changed;
}

ClaudeResult<Telemetry> ClaudeTranscript::snapshot(const Stamp& stamp, uint64_t at_ms) {
    // A snapshot speaks for the reader's own session.
    if (auto refusal = check_claude_call(stamp.epoch == epoch_, stamp, at_ms, previous_)) {
        return refuse(*refusal);
    }
    if (!changed_ && snapshot_) return *snapshot_;

    std::vector<Reading> readings;
    if (!messages_.empty()) {
        append_token_readings(readings, totals_, Source::ClaudeTranscript, stamp);
    }
    if (totals_.output) {
        auto rate = rate_.observe(identity_, epoch_, {stamp.sequence, at_ms, *totals_.output});
        if (!rate) return refuse(ClaudeRefusal::Invalid);
        if (rate->rate) {
            readings.push_back(agent::make_reading(Metric::OutputMilliTokensPerSecond, *rate->rate,
                                                   Source::ClaudeTranscript, stamp));
        }
    }
    previous_ = CallMark{stamp.sequence, at_ms};
    snapshot_ = agent::make_record(identity_, std::move(readings));
    changed_ = false;
    return *snapshot_;
}

void ClaudeTranscript::break_rate() {
    rate_ = fresh_rate();
    if (!snapshot_) return;
    auto& readings = snapshot_->readings;
    readings.erase(std::remove_if(readings.begin(), readings.end(),
                                  [](const Reading& r) {
                                      return r.metric == Metric::OutputMilliTokensPerSecond;
                                  }),
                   readings.end());
}

}  // namespace mux_proto::telemetry::claude
