// Program status records (OSC 7501) and the ConEmu progress bar (OSC 9;4).
//
// A program reports what it is doing as one record per task: the record
// without an id is the program itself (the root), records with ids are its
// named sub-tasks. A terminal keeps the latest record of each id in a short
// list (`StatusRecords`) and writes the list back as OSC 7501 strings when it
// replays its state on another model.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io.hpp"

namespace brisel_vt::osc {

enum class StatusState : uint8_t {
    Idle = 0,
    Working = 1,
    Done = 2,
    Blocked = 3,
    Error = 4,
    Clear = 5
};
std::string_view state_word(StatusState s);
std::optional<StatusState> state_from_word(std::string_view word);

enum class BlockReason : uint8_t { Permission = 0, Question = 1, Auth = 2 };
std::string_view reason_word(BlockReason r);
// "permission", "question" or "auth"; anything else is none.
std::optional<BlockReason> block_reason_from_word(std::string_view word);

struct StatusReport {
    std::optional<std::string> id;  // none for the root record
    StatusState state = StatusState::Idle;
    std::optional<BlockReason> kind;  // Blocked records only
    std::optional<uint8_t> progress;  // 0..100, Working and Blocked records only
    std::optional<std::string> app;
    std::optional<std::string> title;  // at most 192 bytes, no controls
    std::optional<std::string> msg;    // at most 2048 bytes, no controls

    // Appends the record as one OSC 7501 string ending in ESC "\"; reading it
    // back gives an equal report.
    void write_osc(base::Bytes& out) const;

    friend bool operator==(const StatusReport&, const StatusReport&) = default;
};

// The payload of an OSC 7501 string: a report, a query ("?"), or nothing
// when the payload is malformed.
struct StatusQueryRequest {
    friend bool operator==(const StatusQueryRequest&, const StatusQueryRequest&) = default;
};
using StatusPayload = std::variant<std::monostate, StatusReport, StatusQueryRequest>;
StatusPayload parse_status_payload(std::span<const uint8_t> payload);

// Base64 text of a title or msg field: none for an empty or absent text,
// an error (nullopt of the outer optional) when the value breaks a limit or
// holds controls. Bidirectional controls are removed.
std::optional<std::optional<std::string>> decode_status_text(std::string_view encoded,
                                                             size_t encoded_limit,
                                                             size_t decoded_limit);

// The records a terminal holds, oldest first: at most one per id, at most
// one root, at most MAX_RECORDS in all.
class StatusRecords {
public:
    static constexpr size_t MAX_RECORDS = 256;

    const StatusReport* root() const;
    // Takes the report over; answers whether the root record changed.
    bool apply(StatusReport report);
    // The shell showed a prompt: working and blocked records go. Answers
    // whether the root record changed.
    bool prompt();
    // Empties the list; answers whether it held a root record.
    bool reset();

    const std::vector<StatusReport>& records() const { return records_; }

private:
    std::vector<StatusReport> records_;
};

enum class ProgressKind : uint8_t { Normal = 0, Error = 1, Indeterminate = 2, Paused = 3 };

struct Progress {
    std::optional<uint8_t> value;  // 0..100
    ProgressKind kind = ProgressKind::Normal;
    friend bool operator==(const Progress&, const Progress&) = default;
};

struct ProgressClear {
    friend bool operator==(const ProgressClear&, const ProgressClear&) = default;
};

// What a progress text asks for: set a bar, clear it, or nothing (invalid).
using ProgressUpdate = std::variant<std::monostate, Progress, ProgressClear>;

// Reads ConEmu's "4;STATE;PERCENT".
ProgressUpdate parse_progress(std::string_view text);

// The progress text kept from an OSC 9 payload beginning "4;": controls
// removed, at most 256 characters.
std::string progress_text(std::string_view payload_text);

}  // namespace brisel_vt::osc
