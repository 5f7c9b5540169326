#include "telemetry/agent_line.hpp"

namespace mux_proto::telemetry::agent {

std::optional<Json> read_object(std::string_view line, size_t limit) {
    if (line.size() > limit) return std::nullopt;
    auto value = base::json::parse(line);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

const Json& member(const Json& value, std::string_view key) {
    static const Json NULL_VALUE;
    if (!value.is_object()) return NULL_VALUE;
    auto it = value.find(key);
    return it == value.end() ? NULL_VALUE : *it;
}

bool has_member(const Json& value, std::string_view key) {
    return value.is_object() && value.find(key) != value.end();
}

bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::optional<uint64_t> safe_count(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    const uint64_t v = value.get<uint64_t>();
    if (v > MAX_SAFE) return std::nullopt;
    return v;
}

bool session_ok(std::string_view session) {
    return !session.empty() && session.size() <= MAX_SESSION_BYTES;
}

CallCheck check_call(bool ours, const Stamp& stamp, uint64_t at_ms,
                     const std::optional<CallMark>& previous) {
    if (!ours) return CallCheck::Foreign;
    if (!stamp.valid() || at_ms > MAX_SAFE) return CallCheck::Invalid;
    if (previous && (at_ms <= previous->at_ms || stamp.sequence <= previous->sequence)) {
        return CallCheck::Stale;
    }
    return CallCheck::Ok;
}

Reading make_reading(Metric metric, uint64_t value, Source source, const Stamp& stamp) {
    return Reading{metric, value, source, stamp, std::nullopt};
}

Telemetry make_record(const Identity& identity, std::vector<Reading> readings) {
    Telemetry t;
    t.identity = identity;
    t.readings = std::move(readings);
    return t;
}

}  // namespace mux_proto::telemetry::agent
