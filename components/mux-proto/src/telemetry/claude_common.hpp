// What the three claude readers share.
#pragma once

#include <optional>
#include <vector>

#include "mux_proto/telemetry/claude.hpp"

namespace mux_proto::telemetry::claude {

inline tl::unexpected<ClaudeRefusal> refuse(ClaudeRefusal r) {
    return tl::unexpected<ClaudeRefusal>(r);
}

// A session id of 1 to 256 bytes, a valid identity and a telemetry id epoch.
bool reader_args_ok(std::string_view session, const Identity& identity, std::string_view epoch);

// Why a call with a stamp is refused, if it is; `ours` says whether its
// session and epoch are the reader's.
std::optional<ClaudeRefusal> check_claude_call(bool ours, const Stamp& stamp, uint64_t at_ms,
                                               const std::optional<CallMark>& previous);

// Readings of the present counters in the order input, output, cache read,
// cache write.
void append_token_readings(std::vector<Reading>& readings, const Counters& counters, Source source,
                           const Stamp& stamp);

}  // namespace mux_proto::telemetry::claude
