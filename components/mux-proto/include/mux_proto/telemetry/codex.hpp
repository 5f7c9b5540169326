// Reader of a codex rollout file (one JSON object per line) for one pane.
//
// The file is trusted only after its first line, a session header, names the
// expected session and a codex version whose format is known. Token-count
// lines then give the session's cumulative token counters as readings with
// source "codex_rollout", a rate of output tokens, and the agent's own
// rate-limit report (five-hour and weekly windows).
//
// The reader does no I/O and keeps no clock: its owner hands it lines, stamps
// and a millisecond clock. Every refusal leaves it as it was, except that
// `confirm_session_meta` always starts by dropping the confirmation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mux_proto/telemetry.hpp"
#include "mux_proto/telemetry/agent_files.hpp"
#include "mux_proto/telemetry/normalize.hpp"

namespace mux_proto::telemetry::codex {

inline constexpr size_t MAX_LINE_BYTES = 65'536;
inline constexpr uint64_t SESSION_WINDOW_MINUTES = 300;
inline constexpr uint64_t WEEK_WINDOW_MINUTES = 10'080;

enum class CodexRefusal : uint8_t {
    Foreign,      // not confirmed, or another session or epoch
    Malformed,    // not a JSON object of at most MAX_LINE_BYTES
    Unsupported,  // not the kind of line the call reads, or an unknown codex version
    Invalid,      // the stamp or clock is out of bounds
    Stale,        // not later than the previous token line
};

template <class T>
using CodexResult = base::Result<T, CodexRefusal>;

// One window of the agent's rate-limit report.
struct CodexLimit {
    uint64_t used = 0;  // basis points, 0 to 10000
    std::optional<uint64_t> resets_unix_ms;
    friend bool operator==(const CodexLimit&, const CodexLimit&) = default;
};

struct CodexLimits {
    std::optional<CodexLimit> session;  // the 300-minute window
    std::optional<CodexLimit> week;     // the 10080-minute window
    friend bool operator==(const CodexLimits&, const CodexLimits&) = default;
};

struct Observed {
    TokenCounters last_turn;
    Telemetry telemetry;
};

class CodexRollout {
public:
    // Invalid when the session id is empty or over 256 bytes, the identity
    // is not valid, or the epoch is not a telemetry id.
    static CodexResult<CodexRollout> create(std::string_view session, Identity identity,
                                            std::string epoch);

    CodexResult<void> confirm_session_meta(std::string_view line);
    // None when the line carries no codex limits. Changes nothing.
    CodexResult<std::optional<CodexLimits>> session_limits(std::string_view line) const;
    CodexResult<Observed> observe(std::string_view session, std::string_view line,
                                  const Stamp& stamp, uint64_t at_ms);
    // Forgets the counters' history so that no rate spans the break.
    void break_rate();

    bool confirmed() const { return confirmed_; }

private:
    CodexRollout(std::string session, Identity identity, std::string epoch);
    std::array<normalize::Normalizer, 4> fresh_counters() const;

    std::optional<CallMark> previous_;
    std::string session_;
    Identity identity_;
    std::string epoch_;
    std::array<normalize::Normalizer, 4> counters_;  // input, output, cache read, cache write
    VersionGate versions_;
    bool confirmed_ = false;
};

// The counters of one usage object ("total_token_usage" or
// "last_token_usage"); JSON null gives all absent.
TokenCounters read_token_counters(const Json& usage);

}  // namespace mux_proto::telemetry::codex
