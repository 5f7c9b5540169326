// Names, scopes, sources and ceilings of the telemetry vocabulary, and the
// validity predicates. The predicates allocate nothing and never throw.
#include "mux_proto/telemetry.hpp"

#include <array>

#include "telemetry/vocabulary.hpp"

namespace mux_proto::telemetry {
namespace {

constexpr uint16_t bit(Source s) {
    return uint16_t(1u << uint8_t(s));
}

constexpr uint16_t TOKEN_SOURCES =
    bit(Source::ClaudeStatusline) | bit(Source::ClaudeTranscript) | bit(Source::CodexRollout);
constexpr uint16_t QUOTA_SOURCES =
    bit(Source::ClaudeQuota) | bit(Source::CodexQuota) | bit(Source::CodexRateLimits);
constexpr uint16_t SAMPLER = bit(Source::MachineSampler);
constexpr uint16_t ROSTER = bit(Source::PaneRoster);

struct MetricInfo {
    std::string_view name;
    uint16_t sources;
    uint64_t ceiling;
};

// Indexed by metric code.
constexpr std::array<MetricInfo, METRIC_COUNT> METRICS = {{
    {"context_used_bp", bit(Source::ClaudeStatusline) | bit(Source::CodexRollout), 10000},
    {"input_tokens", TOKEN_SOURCES, MAX_SAFE},
    {"output_tokens", TOKEN_SOURCES, MAX_SAFE},
    {"cache_read_tokens", TOKEN_SOURCES, MAX_SAFE},
    {"cache_write_tokens", TOKEN_SOURCES, MAX_SAFE},
    {"output_milli_tokens_per_second", TOKEN_SOURCES, MAX_SAFE},
    {"quota_session_used_bp", QUOTA_SOURCES, 10000},
    {"quota_week_used_bp", QUOTA_SOURCES, 10000},
    {"cpu_used_bp", SAMPLER, 10000},
    {"memory_used_bytes", SAMPLER, MAX_SAFE},
    {"memory_total_bytes", SAMPLER, MAX_SAFE},
    {"poll_duration_ms", SAMPLER, MAX_TTL_MS},
    {"agents_working", ROSTER, 100000},
    {"agents_attention", ROSTER, 100000},
    {"agents_done", ROSTER, 100000},
    {"agents_idle", ROSTER, 100000},
    {"attention_wait_ms", ROSTER, MAX_SAFE},
    {"gpu_used_bp", SAMPLER, 10000},
    {"gpu_memory_used_bytes", SAMPLER, MAX_SAFE},
    {"gpu_memory_total_bytes", SAMPLER, MAX_SAFE},
    {"gpu_temperature_deci_c", SAMPLER, 2000},
    {"gpu_power_milli_w", SAMPLER, 5000000},
    {"network_receive_bytes_per_second", SAMPLER, MAX_SAFE},
    {"network_send_bytes_per_second", SAMPLER, MAX_SAFE},
    {"disk_bytes_per_second", SAMPLER, MAX_SAFE},
    {"volume_c_free_bytes", SAMPLER, MAX_SAFE},
    {"volume_d_free_bytes", SAMPLER, MAX_SAFE},
}};

constexpr std::array<std::string_view, SOURCE_COUNT> SOURCE_NAMES = {
    "claude_statusline", "claude_transcript", "codex_rollout",       "claude_quota", "codex_quota",
    "codex_rate_limits", "machine_sampler",   "explicit_task_event", "pane_roster",
};

constexpr std::array<std::string_view, PHASE_COUNT> PHASE_NAMES = {"plan", "implement", "test",
                                                                   "review"};

bool optional_safe(const std::optional<uint64_t>& v) {
    return !v || *v <= MAX_SAFE;
}

bool optional_id(const std::optional<std::string>& v) {
    return !v || Id::valid(*v);
}

// At most MAX_READINGS readings, each valid, in the wanted scope, no metric
// twice.
bool readings_valid(const std::vector<Reading>& readings, bool host_scope) {
    if (readings.size() > MAX_READINGS) return false;
    uint32_t seen = 0;
    for (const Reading& r : readings) {
        if (!r.valid() || is_pane_metric(r.metric) == host_scope) return false;
        const uint32_t b = 1u << uint8_t(r.metric);
        if (seen & b) return false;
        seen |= b;
    }
    return true;
}

}  // namespace

std::string_view name(Phase phase) {
    return PHASE_NAMES[uint8_t(phase)];
}
std::string_view name(Source source) {
    return SOURCE_NAMES[uint8_t(source)];
}
std::string_view name(Metric metric) {
    return METRICS[uint8_t(metric)].name;
}

std::span<const std::string_view> phase_names() {
    return PHASE_NAMES;
}
std::span<const std::string_view> source_names() {
    return SOURCE_NAMES;
}
std::string_view metric_name_at(size_t code) {
    return METRICS[code].name;
}

bool is_pane_metric(Metric metric) {
    return uint8_t(metric) <= LAST_PANE_METRIC;
}
uint64_t ceiling(Metric metric) {
    return METRICS[uint8_t(metric)].ceiling;
}
bool accepts(Metric metric, Source source) {
    return (METRICS[uint8_t(metric)].sources & bit(source)) != 0;
}

bool Id::valid(std::string_view id) {
    if (id.size() < 16 || id.size() > 64) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool Stamp::valid() const {
    return Id::valid(epoch) && sequence <= MAX_SAFE && received_unix_ms <= MAX_SAFE &&
           age_ms <= MAX_SAFE && optional_safe(measured_unix_ms) && ttl_ms >= 1 &&
           ttl_ms <= MAX_TTL_MS;
}

bool Reading::valid() const {
    return uint8_t(metric) < METRIC_COUNT && uint8_t(source) < SOURCE_COUNT &&
           accepts(metric, source) && value <= ceiling(metric) && stamp.valid() &&
           optional_safe(resets_unix_ms);
}

bool Identity::valid() const {
    return Id::valid(pane) && Id::valid(session) && Id::valid(backend) && Id::valid(host) &&
           optional_id(profile) && optional_id(account);
}

bool Task::valid() const {
    return source == Source::ExplicitTaskEvent && (phase || progress_bp) &&
           (!progress_bp || *progress_bp <= 10000) && stamp.valid();
}

bool Telemetry::valid() const {
    if (version != RECORD_VERSION || !identity.valid()) return false;
    if (!readings_valid(readings, false)) return false;
    if (task && !task->valid()) return false;
    if (!identity.account) {
        for (const Reading& r : readings) {
            if (r.source == Source::ClaudeQuota || r.source == Source::CodexQuota) return false;
        }
    }
    return true;
}

bool HostTelemetry::valid() const {
    return version == RECORD_VERSION && Id::valid(host) && readings_valid(readings, true);
}

}  // namespace mux_proto::telemetry
