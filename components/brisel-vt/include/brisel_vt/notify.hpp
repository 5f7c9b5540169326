// Desktop notifications (OSC 9, OSC 777 "notify;", OSC 99) and the telemetry
// a program declares through OSC 777 "brisel;".
//
// OSC 99 notifications may come in parts, filed by identifier until their
// last part arrives; `NoteAssembler` keeps the parts between strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brisel_vt::osc {

struct Notification {
    std::string title;
    std::string body;
    friend bool operator==(const Notification&, const Notification&) = default;
};

// A kitty notification query ("p=?"); the terminal answers it, the scanner
// never does.
struct NotifyQuery {
    std::string identifier;
    friend bool operator==(const NotifyQuery&, const NotifyQuery&) = default;
};

// Telemetry a program declares about itself: at least one field is present.
// The owner turns it into the multiplexer's telemetry record; this type is
// the scanner's side of that hand-over.
struct Telemetry {
    std::optional<uint64_t> tokens;
    std::optional<uint8_t> context;  // percent, 0..100
    friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

// The fields after "brisel;": "ctx=N" and "tok=N" separated by ";".
std::optional<Telemetry> parse_telemetry(std::string_view text);

// OSC 9 text that is not a ConEmu command: a notification with no title.
std::optional<Notification> parse_osc9_notification(std::string_view payload_text);

using Osc777 = std::variant<std::monostate, Notification, Telemetry>;
Osc777 parse_osc777(std::string_view payload_text);

struct PendingNote {
    std::string identifier;  // at most 64 characters
    std::string title;       // at most 4096 bytes
    std::string body;        // at most 4096 bytes
    friend bool operator==(const PendingNote&, const PendingNote&) = default;
};

class NoteAssembler {
public:
    static constexpr size_t MAX_NOTES = 8;
    static constexpr size_t MAX_IDENTIFIER = 64;
    static constexpr size_t MAX_TEXT = 4096;

    using Result = std::variant<std::monostate, Notification, NotifyQuery>;
    // Reads one OSC 99 payload, filing its text part under its identifier.
    Result feed(std::string_view payload_text);

    // Oldest first.
    const std::vector<PendingNote>& pending() const { return notes_; }

private:
    std::vector<PendingNote> notes_;
};

}  // namespace brisel_vt::osc
