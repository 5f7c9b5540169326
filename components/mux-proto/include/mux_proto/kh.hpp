// The keeper hand-off protocol: the records an old keeper and the successor
// it started exchange while every pane moves from one to the other.
//
// A hand-off opens with the magic line "BRISELKH" written by each keeper,
// then every record is one frame on stream 0 whose kind byte is the record's
// kind, read with the limit `kh::MAX_PAYLOAD` (48 MiB: a Pane carries its
// whole output ring and parked checkpoint). Unlike the brain-keeper protocol
// no unknown kind is skipped. The order of the conversation is in
// kh_conversation.hpp.
//
// Handle fields. A POSIX hand-off passes descriptors alongside the records
// with SCM_RIGHTS, so every handle field (`mutex`, `listener`, `brain_process`
// of the Manifest and the seven of a Pane) carries the 1-based index of a
// passed descriptor, widened to 64 bits; 0 (or all ones) means none came.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "mux_proto/barrier.hpp"
#include "mux_proto/bytes.hpp"
#include "mux_proto/frame.hpp"

namespace mux_proto::kh {

using kp::barrier::ExitStatus;

// A keeper of this build speaks hand-off version 1 only.
inline constexpr uint16_t LOWEST_VERSION = 1;
inline constexpr uint16_t HIGHEST_VERSION = 1;

// The old keeper draws a fresh nonce of this many bytes per hand-off.
inline constexpr size_t NONCE_LEN = 32;
// The first four bytes of the nonce as eight lower-case hexadecimal digits,
// which name the hand-off's endpoint (fewer digits for a shorter nonce).
std::string nonce_tag(std::span<const uint8_t> nonce);

// Whether a handle field says a descriptor came.
inline bool handle_present(uint64_t index) {
    return index != 0 && index != ~uint64_t(0);
}

// The console a keeper's panes are made by. Two are the same when kind and
// sha both are.
struct ConsoleId {
    static constexpr uint8_t INBOX = 1;    // the system's own; sha empty
    static constexpr uint8_t BUNDLED = 2;  // the keeper's own build; sha its digest
    uint8_t kind = INBOX;
    std::string sha;  // 64 lower-case hexadecimal digits, or empty
    friend bool operator==(const ConsoleId&, const ConsoleId&) = default;
};

// How the keeper starts a brain.
struct BrainCommand {
    std::string program;
    std::vector<std::string> args;
    friend bool operator==(const BrainCommand&, const BrainCommand&) = default;
};

// The last input sequence the keeper typed for one client.
struct InputMark {
    uint32_t client = 0;
    uint64_t input_seq = 0;
    friend bool operator==(const InputMark&, const InputMark&) = default;
};

enum class Direction : uint8_t { ToOldKeeper, ToSuccessor, Neither };

#define BRISEL_KH_RECORD(Name, Kind)      \
    static constexpr uint8_t KIND = Kind; \
    friend bool operator==(const Name&, const Name&) = default

// The successor's first record.
struct Hello {
    Bytes nonce;  // as the successor was given it
    uint32_t pid = 0;
    std::string keeper_version;
    uint16_t kh_min = LOWEST_VERSION;
    uint16_t kh_max = HIGHEST_VERSION;
    ConsoleId console;
    BRISEL_KH_RECORD(Hello, 0x01);
};
// How many panes the successor adopted.
struct Taken {
    uint32_t panes = 0;
    BRISEL_KH_RECORD(Taken, 0x02);
};
// Why the successor gives up: the words of the first pane it could not adopt.
struct Failed {
    std::string words;
    BRISEL_KH_RECORD(Failed, 0x03);
};
struct Ready {
    BRISEL_KH_RECORD(Ready, 0x04);
};
// The old keeper's first record.
struct Manifest {
    uint16_t kh = 0;  // the agreed version
    Bytes token;      // the keeper's token, not text
    std::string boot_id;
    std::string instance;
    uint64_t mutex = 0;          // descriptor index: the instance lock, 0 when not held
    uint64_t listener = 0;       // descriptor index: the keeper socket's listener
    uint64_t brain_process = 0;  // descriptor index: the live brain's process, 0 when none
    uint32_t brain_pid = 0;      // 0 in the same cases
    std::optional<BrainCommand> brain;
    uint32_t panes = 0;  // how many Pane records follow
    BRISEL_KH_RECORD(Manifest, 0x41);
};
// One pane, in the old keeper's pane order. The seven handle fields are
// descriptor indexes (see above).
struct Pane {
    uint64_t pane_id = 0;
    uint32_t pid = 0;
    uint64_t create_time = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    std::vector<std::string> argv;
    std::string cwd;
    std::string bin_path;
    std::optional<ExitStatus> exited;
    ConsoleId console;  // the console that made the pane
    uint64_t in_offset = 0;
    uint64_t answered_through = 0;
    std::vector<InputMark> inputs;
    uint64_t ring_start = 0;
    Bytes ring;  // oldest first
    std::vector<uint64_t> bounds;
    uint64_t checkpoint_offset = 0;
    Bytes checkpoint;
    uint64_t in_w = 0;               // write end of the pane's input
    uint64_t out_r = 0;              // read end of the pane's output
    uint64_t h_signal = 0;           // the pseudo-terminal's signal channel
    uint64_t h_pty_reference = 0;    // the pseudo-terminal itself
    uint64_t h_con_pty_process = 0;  // the pseudo-terminal's host process
    uint64_t process = 0;            // the child process
    uint64_t job = 0;                // the child's process group
    BRISEL_KH_RECORD(Pane, 0x42);
};
// The brain-keeper records the old keeper held for its brain, each a complete
// brain-keeper frame, concatenated in the order they were held.
struct Commit {
    Bytes held;
    BRISEL_KH_RECORD(Commit, 0x43);
};
struct Refused {
    std::string words;
    BRISEL_KH_RECORD(Refused, 0x44);
};
// Kept in the codec only: no step of the conversation sends or accepts it.
struct BrainLink {
    uint32_t keeper_pid = 0;
    uint64_t brain_conn = 0;
    std::string socket;
    uint16_t brain_kp = 0;  // always written; read as 0 when absent
    BRISEL_KH_RECORD(BrainLink, 0x45);
};

#undef BRISEL_KH_RECORD

using RecordVariant =
    std::variant<Hello, Taken, Failed, Ready, Manifest, Pane, Commit, Refused, BrainLink>;

// The printed name of a known kind, or nothing.
std::optional<std::string_view> kind_name(uint8_t kind);
Direction direction(uint8_t kind);

// One hand-off record.
class Record {
public:
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Record> &&
             std::is_constructible_v<RecordVariant, T&&>) Record(T&& r)
        : value(std::forward<T>(r)) {}

    uint8_t kind() const;
    std::string_view name() const;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&value);
    }

    Bytes payload() const;
    // One frame on stream 0, reserved for exactly its size.
    Bytes to_frame() const;
    void append_frame(Bytes& out) const;

    // UnknownKind for every kind outside the table.
    static DResult<Record> decode(uint8_t kind, std::span<const uint8_t> payload);
    // Decodes the frame's kind and payload; the stream id is not looked at.
    static DResult<Record> from_frame(const Frame& frame) {
        return decode(frame.kind, frame.payload);
    }

    friend bool operator==(const Record&, const Record&) = default;

    RecordVariant value;
};

// Appends one Pane's frame without copying the pane into a Record first: a
// pane carries its whole output ring.
void append_pane_frame(Bytes& out, const Pane& pane);

}  // namespace mux_proto::kh
