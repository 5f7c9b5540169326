// What the readers of agents' files share: reading one line as a JSON
// object under a length cap, looking keys up where a missing key reads as
// null, counters below 2^53, and the checks of a caller's stamp and clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mux_proto/telemetry.hpp"
#include "mux_proto/telemetry/agent_files.hpp"

namespace mux_proto::telemetry::agent {

inline constexpr size_t MAX_SESSION_BYTES = 256;

// The line's JSON object; none when the line is longer than `limit`, is not
// JSON, or is not an object.
std::optional<Json> read_object(std::string_view line, size_t limit);

// `value[key]` when `value` is an object holding `key`; JSON null otherwise.
const Json& member(const Json& value, std::string_view key);
bool has_member(const Json& value, std::string_view key);
bool is_text(const Json& value, std::string_view text);

// A non-negative JSON integer below 2^53, else none.
std::optional<uint64_t> safe_count(const Json& value);

bool session_ok(std::string_view session);

enum class CallCheck { Ok, Foreign, Invalid, Stale };

// The checks of a call that brings a stamp, in order: `ours` (the session and
// epoch are the reader's), numbers below 2^53 and a time to live of 1 ms to a
// day, and, after a previous call, both the sequence and the clock strictly
// ahead of it.
CallCheck check_call(bool ours, const Stamp& stamp, uint64_t at_ms,
                     const std::optional<CallMark>& previous);

Reading make_reading(Metric metric, uint64_t value, Source source, const Stamp& stamp);

// A pane record of the readings, no task.
Telemetry make_record(const Identity& identity, std::vector<Reading> readings);

}  // namespace mux_proto::telemetry::agent
