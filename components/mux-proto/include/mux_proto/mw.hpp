// The records of the client-brain wire.
//
// After the brain's magic line every frame on a client-brain connection
// carries one record; the frame's kind byte says which. Stream 0 is the
// connection itself (HELLO, PING, PONG, ERROR), stream 1 the control plane
// (CTRL), and each pane a client opens gets a stream of its own, 2 and up.
//
// Payloads are little-endian fields with no padding; a trailing data or text
// field is the rest of the payload with no length prefix. Decoders ignore
// bytes after the last field they know, keep every value as it came (what a
// value means is up to the record's user), and skip unknown kinds of 0x80
// and up. A receiver, not this codec, refuses a record that travels the
// wrong way or on the wrong stream.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/clock.hpp"
#include "mux_proto/bytes.hpp"
#include "mux_proto/frame.hpp"

namespace mux_proto::mw {

// MAX_PAYLOAD (32 MiB) lives in frame.hpp beside the other frame limits.
inline constexpr size_t MAX_CHUNK = 16384;       // bytes of one INPUT or DATA
inline constexpr size_t CREDIT_WINDOW = 262144;  // DATA bytes a pane stream may have unacknowledged
inline constexpr size_t MAX_PASTE = 1048576;     // the brain refuses longer paste text
inline constexpr uint32_t STREAM_CONNECTION = 0;
inline constexpr uint32_t STREAM_CONTROL = 1;
inline constexpr uint32_t FIRST_PANE_STREAM = 2;

// RESUME's have_offset when the client holds nothing of the pane.
inline constexpr uint64_t HAVE_NOTHING = UINT64_MAX;

enum class Direction : uint8_t { Both, ToClient, ToBrain };

namespace kind {
inline constexpr uint8_t HELLO = 0x01;
inline constexpr uint8_t PING = 0x02;
inline constexpr uint8_t PONG = 0x03;
inline constexpr uint8_t ERROR = 0x04;
inline constexpr uint8_t CTRL = 0x08;
inline constexpr uint8_t DATA = 0x10;
inline constexpr uint8_t SNAPSHOT = 0x11;
inline constexpr uint8_t RESIZED = 0x12;
inline constexpr uint8_t CHECKSUM = 0x13;
inline constexpr uint8_t INPUT_ACK = 0x14;
inline constexpr uint8_t LAGGED = 0x15;
inline constexpr uint8_t INPUT_REFUSED = 0x16;
inline constexpr uint8_t EXIT = 0x17;
inline constexpr uint8_t ENDED = 0x18;
inline constexpr uint8_t OPEN = 0x20;
inline constexpr uint8_t INPUT = 0x21;
inline constexpr uint8_t PASTE = 0x22;
inline constexpr uint8_t RESIZE = 0x23;
inline constexpr uint8_t CREDIT = 0x24;
inline constexpr uint8_t PAUSE = 0x25;
inline constexpr uint8_t RESUME = 0x26;
inline constexpr uint8_t RESNAPSHOT = 0x27;
inline constexpr uint8_t CLOSE = 0x28;
// Kinds from here up that this side does not know are skipped, not refused.
inline constexpr uint8_t FIRST_SKIPPABLE = 0x80;
}  // namespace kind

struct KindInfo {
    std::string_view name;
    uint8_t kind;
    Direction direction;
};

inline constexpr std::array<KindInfo, 23> KINDS = {{
    {"HELLO", kind::HELLO, Direction::Both},
    {"PING", kind::PING, Direction::Both},
    {"PONG", kind::PONG, Direction::Both},
    {"ERROR", kind::ERROR, Direction::ToClient},
    {"CTRL", kind::CTRL, Direction::Both},
    {"DATA", kind::DATA, Direction::ToClient},
    {"SNAPSHOT", kind::SNAPSHOT, Direction::ToClient},
    {"RESIZED", kind::RESIZED, Direction::ToClient},
    {"CHECKSUM", kind::CHECKSUM, Direction::ToClient},
    {"INPUT_ACK", kind::INPUT_ACK, Direction::ToClient},
    {"LAGGED", kind::LAGGED, Direction::ToClient},
    {"INPUT_REFUSED", kind::INPUT_REFUSED, Direction::ToClient},
    {"EXIT", kind::EXIT, Direction::ToClient},
    {"ENDED", kind::ENDED, Direction::ToClient},
    {"OPEN", kind::OPEN, Direction::ToBrain},
    {"INPUT", kind::INPUT, Direction::ToBrain},
    {"PASTE", kind::PASTE, Direction::ToBrain},
    {"RESIZE", kind::RESIZE, Direction::ToBrain},
    {"CREDIT", kind::CREDIT, Direction::ToBrain},
    {"PAUSE", kind::PAUSE, Direction::ToBrain},
    {"RESUME", kind::RESUME, Direction::ToBrain},
    {"RESNAPSHOT", kind::RESNAPSHOT, Direction::ToBrain},
    {"CLOSE", kind::CLOSE, Direction::ToBrain},
}};

// Nothing for a kind the table does not hold.
std::optional<Direction> direction(uint8_t kind);
std::optional<std::string_view> kind_name(uint8_t kind);

// Bits of DATA's flags.
namespace data_flags {
// The program is not in the middle of a write after these bytes.
inline constexpr uint8_t WRITE_DONE = 0x01;
}  // namespace data_flags

// Why a pane stream ended (ENDED's reason).
namespace ended {
inline constexpr uint8_t DETACHED = 0;
inline constexpr uint8_t PANE_GONE = 1;
inline constexpr uint8_t UPGRADED = 2;
inline constexpr uint8_t STOPPING = 3;
inline constexpr uint8_t REFUSED = 4;
}  // namespace ended

// EXIT's how.
namespace exit_how {
inline constexpr uint8_t EXITED = 0;
inline constexpr uint8_t NEVER_STARTED = 2;
}  // namespace exit_how

// PASTE's reader: who the text was spelled for.
namespace paste_reader {
inline constexpr uint8_t SHELL = 0;
inline constexpr uint8_t AGENT = 1;
}  // namespace paste_reader

// The words a client shows for an ENDED record and an INPUT_REFUSED record:
// the record's own text when it has one, else words for its reason or limit.
std::string ended_words(uint8_t reason, std::string_view text);
std::string input_refused_words(uint32_t limit, std::string_view text);

// What a brain puts in INPUT_REFUSED, with the limit that goes beside it.
namespace refused {
inline constexpr std::string_view INPUT_TOO_LONG =
    "an input record carries at most 16 KiB; send a paste as PASTE";  // limit MAX_CHUNK
inline constexpr std::string_view PROGRAM_EXITED = "the pane's program has exited";
inline constexpr std::string_view NO_PANE = "no pane is open on this stream";
inline constexpr std::string_view PANE_SLEEPS =
    "this pane sleeps: its program did not come back with the machine; wake it from its menu, "
    "or RESUME ALL for its Space's agents";
// For paste text over MAX_PASTE (the limit MAX_PASTE).
std::string paste_too_long(size_t length);
}  // namespace refused

// The payload of each kind. Each knows its KIND, writes its fields and reads
// them back from a Reader over the payload.
namespace rec {

#define MW_RECORD_COMMON(Name, Kind)        \
    static constexpr uint8_t KIND = Kind;   \
    void encode(Bytes& out) const;          \
    static DResult<Name> decode(Reader& r); \
    friend bool operator==(const Name&, const Name&) = default

struct Hello {
    Bytes json;  // read with hello::ClientHello / ServerHello
    MW_RECORD_COMMON(Hello, kind::HELLO);
};
struct Ping {
    Bytes data;
    MW_RECORD_COMMON(Ping, kind::PING);
};
struct Pong {
    Bytes data;  // the bytes of the PING it answers
    MW_RECORD_COMMON(Pong, kind::PONG);
};
struct Error {
    std::string text;  // invalid UTF-8 reads as U+FFFD
    MW_RECORD_COMMON(Error, kind::ERROR);
};
struct Ctrl {
    Bytes json;  // read with ctrl::CtrlMessage
    MW_RECORD_COMMON(Ctrl, kind::CTRL);
};
struct Data {
    uint64_t offset = 0;
    uint64_t input_ack = 0;
    uint8_t flags = 0;
    Bytes data;
    MW_RECORD_COMMON(Data, kind::DATA);
};
struct Snapshot {
    uint64_t offset = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint32_t history = 0;
    Bytes data;
    MW_RECORD_COMMON(Snapshot, kind::SNAPSHOT);
};
struct Resized {
    uint32_t gen = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint64_t at_offset = 0;
    MW_RECORD_COMMON(Resized, kind::RESIZED);
};
struct Checksum {
    uint64_t offset = 0;
    uint64_t hash = 0;
    MW_RECORD_COMMON(Checksum, kind::CHECKSUM);
};
struct InputAck {
    uint64_t input_seq = 0;
    uint64_t in_offset_after = 0;
    MW_RECORD_COMMON(InputAck, kind::INPUT_ACK);
};
struct Lagged {
    uint64_t resume_at = 0;
    MW_RECORD_COMMON(Lagged, kind::LAGGED);
};
struct InputRefused {
    uint64_t input_seq = 0;
    uint32_t limit = 0;
    std::string text;  // invalid UTF-8 reads as U+FFFD
    MW_RECORD_COMMON(InputRefused, kind::INPUT_REFUSED);
};
struct Exit {
    uint64_t at_offset = 0;
    uint32_t code = 0;
    uint8_t how = 0;
    MW_RECORD_COMMON(Exit, kind::EXIT);
};
struct Ended {
    uint8_t reason = 0;
    std::string text;  // invalid UTF-8 reads as U+FFFD
    MW_RECORD_COMMON(Ended, kind::ENDED);
};
struct Open {
    Bytes json;  // read with mw::Open
    MW_RECORD_COMMON(Open, kind::OPEN);
};
struct Input {
    uint64_t input_seq = 0;
    Bytes data;
    MW_RECORD_COMMON(Input, kind::INPUT);
};
struct Paste {
    uint64_t input_seq = 0;
    uint8_t reader = 0;
    std::string text;  // must be UTF-8
    MW_RECORD_COMMON(Paste, kind::PASTE);
};
struct Resize {
    uint32_t gen = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint16_t px_w = 0;
    uint16_t px_h = 0;
    uint8_t claim = 0;
    MW_RECORD_COMMON(Resize, kind::RESIZE);
};
struct Credit {
    uint32_t bytes = 0;
    MW_RECORD_COMMON(Credit, kind::CREDIT);
};
struct Pause {
    MW_RECORD_COMMON(Pause, kind::PAUSE);
};
struct Resume {
    uint64_t have_offset = HAVE_NOTHING;
    MW_RECORD_COMMON(Resume, kind::RESUME);
};
struct Resnapshot {
    MW_RECORD_COMMON(Resnapshot, kind::RESNAPSHOT);
};
struct Close {
    MW_RECORD_COMMON(Close, kind::CLOSE);
};

#undef MW_RECORD_COMMON

}  // namespace rec

// One record of the wire; the alternatives follow the kind table's order.
class Record {
public:
    using Value = std::variant<rec::Hello, rec::Ping, rec::Pong, rec::Error, rec::Ctrl, rec::Data,
                               rec::Snapshot, rec::Resized, rec::Checksum, rec::InputAck,
                               rec::Lagged, rec::InputRefused, rec::Exit, rec::Ended, rec::Open,
                               rec::Input, rec::Paste, rec::Resize, rec::Credit, rec::Pause,
                               rec::Resume, rec::Resnapshot, rec::Close>;

    template <class T>
    requires std::is_constructible_v<Value, T&&> Record(T&& value)
        : value_(std::forward<T>(value)) {}  // NOLINT: records convert implicitly

    uint8_t kind() const;
    const Value& value() const { return value_; }
    Value& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    // Appends the payload bytes.
    void encode_payload(Bytes& out) const;
    Bytes payload() const;
    // The whole frame on `stream`, in a buffer of exactly its size.
    Bytes to_frame(uint32_t stream) const;

    // A record; nothing for an unknown kind of 0x80 or up, which the caller
    // skips; or the DecodeError naming the field that failed. The payload is
    // copied.
    static DResult<std::optional<Record>> decode(uint8_t kind, std::span<const uint8_t> payload);
    static DResult<std::optional<Record>> from_frame(const Frame& frame) {
        return decode(frame.kind, frame.payload);
    }

    friend bool operator==(const Record&, const Record&) = default;

private:
    Value value_;
};

// The request an OPEN record carries.
struct Open {
    std::string pane;
    std::optional<uint64_t> from_offset;
    std::optional<std::string> boot_id;  // when not the current boot, from_offset is not used
    uint32_t history = 0;                // lines of history in the first SNAPSHOT
    std::string mode;                    // "paused" opens paused; anything else is live

    static constexpr std::string_view MODE_LIVE = "live";
    static constexpr std::string_view MODE_PAUSED = "paused";

    Bytes to_json() const;
    // An object (or an array of the five values in order); a repeated key,
    // a wrong type or range, or anything after the value is BadJson of 0x20.
    static DResult<Open> from_json(std::span<const uint8_t> payload);
    friend bool operator==(const Open&, const Open&) = default;
};

// Hands out the pane stream ids of one client connection: 2, 3, 4 and so on,
// a fresh one for each OPEN. Not thread-safe; one per connection.
class StreamIds {
public:
    uint32_t next();

private:
    uint32_t next_ = FIRST_PANE_STREAM;
};

// Numbers the INPUT and PASTE records of a client process. The count starts
// on first use at the wall clock in microseconds since 1970 (0 before that),
// so a restarted client never reuses a number it sent before; each input then
// takes the next value. Shared by all of a process's connections and panes,
// so thread-safe.
class InputNumbering {
public:
    explicit InputNumbering(const base::Clock& clock) : clock_(clock) {}
    uint64_t next();

    // The process-wide numbering on the system clock.
    static InputNumbering& process();

private:
    const base::Clock& clock_;
    std::mutex mu_;
    std::optional<uint64_t> next_;  // guarded by mu_
};

}  // namespace mux_proto::mw
