// Readers of claude's files for one pane's telemetry.
//
//   ClaudeTranscript    adds up the token counters of a transcript's assistant
//                       messages, each message counted once however many
//                       lines repeat it; snapshots carry source
//                       "claude_transcript" and a rate of output tokens.
//   ClaudeStatusline    reads one status-line JSON text: context use and the
//                       output counter with its rate ("claude_statusline").
//   ClaudeMessageUsage  adds up the increments of successive usage objects.
//
// The readers do no I/O and keep no clock: their owner hands them text,
// stamps and a millisecond clock. Every refusal leaves a reader exactly as it
// was.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "mux_proto/telemetry.hpp"
#include "mux_proto/telemetry/agent_files.hpp"
#include "mux_proto/telemetry/normalize.hpp"

namespace mux_proto::telemetry::claude {

inline constexpr size_t MAX_TRANSCRIPT_LINE_BYTES = 262'144;
inline constexpr size_t MAX_TEXT_BYTES = 65'536;  // status lines and usage objects
inline constexpr size_t MAX_MESSAGE_ID_BYTES = 256;
// Message ids a transcript reader remembers, so that a long transcript
// cannot grow it without bound. Past this the least recently seen id is
// forgotten: its tokens stay in the totals, and should a line of it come
// again it counts as a new message.
inline constexpr size_t MAX_MESSAGES = 4096;

enum class ClaudeRefusal : uint8_t {
    Foreign,    // the session or epoch is not the reader's
    Malformed,  // over its length limit, not JSON, or not a JSON object
    Invalid,    // content the reader does not accept, or a stamp or clock out of bounds
    Stale,      // not later than the previous accepted call
};

template <class T>
using ClaudeResult = base::Result<T, ClaudeRefusal>;

// A counter of the totals is absent once it could not be summed.
using Counters = TokenCounters;

// One usage object's counters ("cache_creation_input_tokens" is the cache
// write counter). Input is the sum of "input_tokens" and both cache counters,
// present only when all three are.
struct MessageUsage {
    Counters counters;

    static ClaudeResult<MessageUsage> parse(std::string_view text);
    static MessageUsage from_object(const Json& usage);
};

class ClaudeTranscript {
public:
    static ClaudeResult<ClaudeTranscript> create(std::string_view session, Identity identity,
                                                 std::string epoch);
    // Moved, never copied: the message map points into the recency list.
    ClaudeTranscript(ClaudeTranscript&&) = default;
    ClaudeTranscript& operator=(ClaudeTranscript&&) = default;
    ClaudeTranscript(const ClaudeTranscript&) = delete;
    ClaudeTranscript& operator=(const ClaudeTranscript&) = delete;

    // One transcript line; answers whether the totals changed.
    ClaudeResult<bool> observe(std::string_view line);
    // The current totals as a record; a copy of the last one while nothing
    // changed.
    ClaudeResult<Telemetry> snapshot(const Stamp& stamp, uint64_t at_ms);
    // Forgets the output rate's history and drops the rate from the held
    // snapshot.
    void break_rate();

    const Counters& totals() const { return totals_; }
    size_t remembered_messages() const { return messages_.size(); }

private:
    // The last usage seen for one message id.
    struct Message {
        Counters counters;
        std::optional<uint64_t> raw_input;  // "input_tokens" as written
        std::list<std::string>::iterator order;
    };

    ClaudeTranscript(std::string session, Identity identity, std::string epoch);
    normalize::Normalizer fresh_rate() const {
        return normalize::Normalizer(identity_, epoch_, false);
    }

    std::string session_;
    Identity identity_;
    std::string epoch_;
    std::optional<CallMark> previous_;
    Counters totals_{0, 0, 0, 0};
    std::unordered_map<std::string, Message> messages_;
    std::list<std::string> recency_;  // message ids, least recently seen first
    normalize::Normalizer rate_;
    std::optional<Telemetry> snapshot_;
    VersionGate versions_;
    bool changed_ = false;
};

class ClaudeStatusline {
public:
    static ClaudeResult<ClaudeStatusline> create(std::string_view session, Identity identity,
                                                 std::string epoch);
    ClaudeResult<Telemetry> observe(std::string_view text, const Stamp& stamp, uint64_t at_ms);

private:
    ClaudeStatusline(std::string session, Identity identity, std::string epoch)
        : session_(std::move(session)),
          identity_(std::move(identity)),
          epoch_(std::move(epoch)),
          output_(identity_, epoch_, false) {}

    std::string session_;
    Identity identity_;
    std::string epoch_;
    std::optional<CallMark> previous_;
    normalize::Normalizer output_;
};

// "used_percentage" as written (digits, then optionally "." and one or two
// digits) in basis points; none for any other form or over 10000.
std::optional<uint64_t> percent_text_to_bp(std::string_view text);

class ClaudeMessageUsage {
public:
    // Outcomes in the order input, output, cache read, cache write.
    using Outcomes = std::array<std::optional<normalize::Normalized>, 4>;

    static ClaudeResult<ClaudeMessageUsage> create(std::string_view session, Identity identity,
                                                   std::string epoch);
    // A counter that is missing, refused, or follows a skipped call stops
    // for good.
    ClaudeResult<Outcomes> observe(std::string_view session, std::string_view text,
                                   const Stamp& stamp, uint64_t at_ms);

private:
    ClaudeMessageUsage(std::string session, Identity identity, std::string epoch);

    std::string session_;
    Identity identity_;
    std::string epoch_;
    std::optional<CallMark> previous_;
    std::array<normalize::Normalizer, 4> counters_;
    std::array<bool, 4> alive_{true, true, true, true};
};

}  // namespace mux_proto::telemetry::claude
