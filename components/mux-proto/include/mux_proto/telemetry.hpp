// Agent telemetry records: a pane's `Telemetry` and a machine's
// `HostTelemetry`, their readings and stamps, and the validity predicates
// every producer and consumer gates them with.
//
// A record that fails its `valid` predicate is dropped whole; nothing here
// repairs one. Every 64-bit number in a valid record is at most MAX_SAFE so
// that it survives JSON readers that hold numbers as doubles.
//
// JSON form: objects with every key present in declaration order, absent
// values as null, enumerations as their name. Readers skip unknown keys, take
// a missing optional key as absent, and also accept a record as an array of
// its field values in declaration order. Readers check shape and types only;
// callers run the matching `valid` predicate before relying on a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace mux_proto::telemetry {

using base::json::JResult;
using base::json::Json;

// 2^53 - 1: the ceiling of every 64-bit telemetry number.
inline constexpr uint64_t MAX_SAFE = (uint64_t{1} << 53) - 1;
inline constexpr uint64_t MAX_TTL_MS = 86'400'000;
inline constexpr size_t MAX_READINGS = 32;
inline constexpr uint16_t RECORD_VERSION = 1;

// Telemetry ids: 16 to 64 bytes of 0-9 and a-f. Opaque; only compared.
struct Id {
    static bool valid(std::string_view id);
};

enum class Phase : uint8_t { Plan = 0, Implement = 1, Test = 2, Review = 3 };

enum class Source : uint8_t {
    ClaudeStatusline = 0,
    ClaudeTranscript = 1,
    CodexRollout = 2,
    ClaudeQuota = 3,
    CodexQuota = 4,
    CodexRateLimits = 5,
    MachineSampler = 6,
    ExplicitTaskEvent = 7,
    PaneRoster = 8,
};

// Codes 0-7 are pane scope, 8 and above host scope.
enum class Metric : uint8_t {
    ContextUsedBp = 0,
    InputTokens = 1,
    OutputTokens = 2,
    CacheReadTokens = 3,
    CacheWriteTokens = 4,
    OutputMilliTokensPerSecond = 5,
    QuotaSessionUsedBp = 6,
    QuotaWeekUsedBp = 7,
    CpuUsedBp = 8,
    MemoryUsedBytes = 9,
    MemoryTotalBytes = 10,
    PollDurationMs = 11,
    AgentsWorking = 12,
    AgentsAttention = 13,
    AgentsDone = 14,
    AgentsIdle = 15,
    AttentionWaitMs = 16,
    GpuUsedBp = 17,
    GpuMemoryUsedBytes = 18,
    GpuMemoryTotalBytes = 19,
    GpuTemperatureDeciC = 20,
    GpuPowerMilliW = 21,
    NetworkReceiveBytesPerSecond = 22,
    NetworkSendBytesPerSecond = 23,
    DiskBytesPerSecond = 24,
    VolumeCFreeBytes = 25,
    VolumeDFreeBytes = 26,
};

inline constexpr uint8_t LAST_PANE_METRIC = 7;

std::string_view name(Phase phase);
std::string_view name(Source source);
std::string_view name(Metric metric);
bool is_pane_metric(Metric metric);
// The largest value a reading of `metric` may carry.
uint64_t ceiling(Metric metric);
// Whether a reading of `metric` may come from `source`.
bool accepts(Metric metric, Source source);

struct Stamp {
    std::string epoch;  // one producer lifetime
    uint64_t sequence = 0;
    std::optional<uint64_t> measured_unix_ms;
    uint64_t received_unix_ms = 0;
    uint64_t age_ms = 0;
    uint64_t ttl_ms = 0;

    bool valid() const;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

struct Reading {
    Metric metric = Metric::ContextUsedBp;
    uint64_t value = 0;
    Source source = Source::ClaudeStatusline;
    Stamp stamp;
    std::optional<uint64_t> resets_unix_ms;

    bool valid() const;
    friend bool operator==(const Reading&, const Reading&) = default;
};

struct Identity {
    std::string pane;
    std::string session;
    std::string backend;
    std::string host;
    std::optional<std::string> profile;
    std::optional<std::string> account;

    bool valid() const;
    friend bool operator==(const Identity&, const Identity&) = default;
};

struct Task {
    std::optional<Phase> phase;
    std::optional<uint16_t> progress_bp;
    Source source = Source::ExplicitTaskEvent;
    Stamp stamp;

    bool valid() const;
    friend bool operator==(const Task&, const Task&) = default;
};

struct Telemetry {
    uint16_t version = RECORD_VERSION;
    Identity identity;
    std::vector<Reading> readings;
    std::optional<Task> task;

    bool valid() const;
    friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

struct HostTelemetry {
    uint16_t version = RECORD_VERSION;
    std::string host;
    std::vector<Reading> readings;

    bool valid() const;
    friend bool operator==(const HostTelemetry&, const HostTelemetry&) = default;
};

// JSON writing. Cannot fail.
Json to_json(Phase phase);
Json to_json(Source source);
Json to_json(Metric metric);
Json to_json(const Stamp& stamp);
Json to_json(const Reading& reading);
Json to_json(const Identity& identity);
Json to_json(const Task& task);
Json to_json(const Telemetry& telemetry);
Json to_json(const HostTelemetry& host);

// JSON reading from a parsed tree. Errors read like
//   missing field `pane`
//   invalid value: integer `70000`, expected u16
//   unknown variant `x`, expected one of `plan`, `implement`, `test`, `review`
//   invalid length 3, expected struct Stamp with 6 elements
JResult<Phase> read_phase(const Json& value);
JResult<Source> read_source(const Json& value);
JResult<Metric> read_metric(const Json& value);
JResult<Stamp> read_stamp(const Json& value);
JResult<Reading> read_reading(const Json& value);
JResult<Identity> read_identity(const Json& value);
JResult<Task> read_task(const Json& value);
JResult<Telemetry> read_telemetry(const Json& value);
JResult<HostTelemetry> read_host_telemetry(const Json& value);

// From JSON text: the reader's syntax errors (duplicate keys included), then
// the tree readers above.
JResult<Telemetry> parse_telemetry(std::string_view text);
JResult<HostTelemetry> parse_host_telemetry(std::string_view text);

}  // namespace mux_proto::telemetry
