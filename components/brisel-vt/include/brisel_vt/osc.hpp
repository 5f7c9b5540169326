// The OSC scanner: picks out of a pane's byte stream the OSC strings of the
// families a caller asked for and turns each into one `OscEvent`.
//
// Bytes in, events out. An `OscCollector` reads one string at a time: the
// number is decided at its `;`, strings of families nobody asked for are
// dropped byte by byte without being stored, and every family's payload has
// a cap past which the string is dropped and its buffer released. Nothing a
// program sends is an error: whatever is malformed, unknown or unwanted gives
// no event. `OscScanner` runs a shadow mirror over the stream so that strings
// split across any number of chunks read as if they came whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brisel_vt/capability_request.hpp"
#include "brisel_vt/marks.hpp"
#include "brisel_vt/notify.hpp"
#include "brisel_vt/pointer.hpp"
#include "brisel_vt/shadow.hpp"
#include "brisel_vt/status.hpp"

namespace brisel_vt::osc {

// A set of OSC families.
struct Interest {
    uint16_t bits = 0;

    static constexpr uint16_t TITLE = 0x001;      // OSC 0, 2
    static constexpr uint16_t CWD = 0x002;        // OSC 7, 9;9, 1337 CurrentDir, 633 P Cwd
    static constexpr uint16_t NOTIFY = 0x004;     // OSC 9 text, 99, 777
    static constexpr uint16_t CLIPBOARD = 0x008;  // OSC 52
    static constexpr uint16_t PROGRESS = 0x010;   // OSC 9;4
    static constexpr uint16_t STATUS = 0x020;     // OSC 7501
    static constexpr uint16_t MARKS = 0x040;      // OSC 133, 633
    static constexpr uint16_t POINTER = 0x080;    // OSC 22
    static constexpr uint16_t USER_VARS = 0x100;  // OSC 1337 SetUserVar

    // What a pane's terminal state follows: the model handles titles and
    // clipboard stores itself.
    static constexpr uint16_t TERMINAL = 0x1F6;
    // What the deck's projection follows.
    static constexpr uint16_t PROJECTION = POINTER | NOTIFY;

    bool has(uint16_t family) const { return (bits & family) != 0; }
};

namespace event {

struct Title {
    std::string title;
    friend bool operator==(const Title&, const Title&) = default;
};
// `raw` is what a replay writes back to say the same again: the OSC 7 URI,
// the OSC 9 payload ("9;..."), or "1337;" / "633;" and the payload.
struct Cwd {
    std::string path;
    std::string raw;
    friend bool operator==(const Cwd&, const Cwd&) = default;
};
struct Clipboard {
    std::string selection;
    std::string text;
    friend bool operator==(const Clipboard&, const Clipboard&) = default;
};
// The OSC 9;4 text, read later with `parse_progress`.
struct Progress {
    std::string text;
    friend bool operator==(const Progress&, const Progress&) = default;
};
struct Status {
    StatusReport report;
    friend bool operator==(const Status&, const Status&) = default;
};
struct StatusQuery {
    friend bool operator==(const StatusQuery&, const StatusQuery&) = default;
};
struct Pointer {
    PointerOp op;
    friend bool operator==(const Pointer&, const Pointer&) = default;
};
struct UserVar {
    std::string name;
    std::string value;
    friend bool operator==(const UserVar&, const UserVar&) = default;
};
// A full reset (ESC c): consumers forget what they derived from the stream.
struct Reset {
    friend bool operator==(const Reset&, const Reset&) = default;
};

}  // namespace event

using OscEvent = std::variant<event::Title, event::Cwd, Notification, Telemetry, event::Clipboard,
                              event::Progress, event::Status, event::StatusQuery, Mark, NotifyQuery,
                              event::Pointer, event::UserVar, event::Reset>;

// Payload caps by OSC number.
inline constexpr size_t CLIPBOARD_CAP = 1048576;
inline constexpr size_t NOTIFY99_CAP = 8192;
inline constexpr size_t DEFAULT_CAP = 4096;

// Reads one OSC string at a time: start, put each payload byte, finish.
class OscCollector {
public:
    explicit OscCollector(Interest interest) : interest_(interest) {}

    void start();
    void put(uint8_t b);
    // Ends the string; gives its event, if any.
    std::optional<OscEvent> finish();

    Interest interest() const { return interest_; }
    const std::vector<PendingNote>& pending_notes() const { return notes_.pending(); }
    // Bytes the payload buffer holds on to between strings.
    size_t buffer_capacity() const { return payload_.capacity(); }

private:
    enum class Phase : uint8_t { Idle = 0, Number = 1, Payload = 2, Ignore = 3 };

    std::optional<OscEvent> dispatch(uint16_t number, std::span<const uint8_t> payload);
    void ignore();

    std::string payload_;
    NoteAssembler notes_;
    Phase phase_ = Phase::Idle;
    uint8_t digits_ = 0;
    uint16_t number_ = 0;
    size_t cap_ = 0;
    Interest interest_;
};

// The mirror's sink of a stand-alone scanner: collects OSC events and tracks
// (never answers) capability requests so that a replay can tell one is open.
class ScanSink final : public shadow::Sink {
public:
    explicit ScanSink(Interest interest) : osc_(interest) {}

    void print(char32_t c) override;
    void execute_c1(char32_t c, size_t pos) override;
    void esc_dispatch(std::span<const uint8_t> intermediates, uint8_t final, size_t pos) override;
    bool wants_csi(std::span<const uint8_t>, uint8_t) const override { return false; }
    void osc_start() override { osc_.start(); }
    void osc_put(uint8_t b) override { osc_.put(b); }
    void osc_end(size_t pos) override;
    bool request_active() const override { return request_.active(); }
    void reset_request() override { request_.abandon(); }

    std::vector<OscEvent> take_events() { return std::exchange(events_, {}); }
    const OscCollector& collector() const { return osc_; }

private:
    OscCollector osc_;
    std::vector<OscEvent> events_;
    shadow::CapabilityRequest request_;
};

// How the bytes fed so far end, for a replay of the same stream. These are
// the snapshot extras a stand-alone scanner can fill; the OSC state, working
// directory, offset and input-mode flag stay empty for it.
struct ScanCarry {
    // The open sequence's bytes, or a partial UTF-8 character (0 to 4 bytes).
    std::span<const uint8_t> tail;
    bool tail_overflowed = false;
    std::optional<char32_t> preceding;  // none with text tracking off
    bool request_open = false;
};

class OscScanner {
public:
    // Skips printed text without decoding it.
    explicit OscScanner(Interest interest) : mirror_(false), sink_(interest) {}
    // Decodes printed text to remember the last character and hold a
    // character split across chunks, as a replay needs.
    static OscScanner tracking_text(Interest interest) { return OscScanner(interest, true); }

    void feed(std::span<const uint8_t> bytes) { mirror_.scan(bytes, sink_); }
    // The events found since the last drain, oldest first.
    std::vector<OscEvent> drain() { return sink_.take_events(); }
    // Borrows the scanner's bytes; valid until the next feed.
    ScanCarry carry() const;

    const OscCollector& collector() const { return sink_.collector(); }

private:
    OscScanner(Interest interest, bool track) : mirror_(track), sink_(interest) {}

    shadow::Mirror mirror_;
    ScanSink sink_;
};

}  // namespace brisel_vt::osc
