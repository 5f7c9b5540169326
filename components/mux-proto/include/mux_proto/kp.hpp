// The brain-keeper protocol: the records a brain and the keeper that holds
// its panes exchange over the keeper socket.
//
// A connection opens with the magic line "BRISELKP" written by each side,
// then every record is one frame on stream 0 whose kind byte is the record's
// kind. Kinds 0x01..0x17 travel from brain to keeper, 0x41..0x56 from keeper
// to brain. Kinds of 0x80 and above are reserved for records a reader may skip;
// any other unknown kind is an error.
//
// The codec accepts every known kind whatever its direction: refusing a record
// that travels the wrong way, or that needs a newer version than the one
// agreed (`gate_refusal`), is the receiver's business.
#pragma once

#include <array>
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

namespace mux_proto::kp {

using barrier::CutPane;
using barrier::Digest;
using barrier::ExitStatus;
using barrier::JournalEvent;
using barrier::Preparation;
using barrier::PreparationKey;
using barrier::ReadyClaim;
using barrier::SourceTranscript;

// ---- Versions ----

// Both the brain and the keeper of this build speak versions 1 to 5.
inline constexpr uint16_t LOWEST_VERSION = 1;
inline constexpr uint16_t HIGHEST_VERSION = 5;
// The upgrade records, and a candidate's Hello, need this version.
inline constexpr uint16_t UPGRADE_VERSION = 5;
inline constexpr uint16_t PARK_SYNC_VERSION = 4;

// The agreed version, given the other side's range and this side's highest;
// this side speaks every version from 1 up. A lowest of 0 counts as 1.
std::optional<uint16_t> negotiate(uint16_t their_min, uint16_t their_max, uint16_t our_max);

// The words with which a receiver refuses a record of `kind` on a connection
// whose agreed version (0 when none) is below the one the kind came with;
// nothing when the kind may pass.
std::optional<std::string_view> gate_refusal(uint8_t kind, uint16_t agreed);

// A brain sends no preparation record below the upgrade version.
inline constexpr std::string_view PREPARATION_IO_NEEDS_KP5 =
    "preparation I/O requires negotiated KP5";

// ---- Kinds ----

enum class Direction : uint8_t { ToKeeper = 0, ToBrain = 1 };

struct KindInfo {
    std::string_view name;
    uint8_t kind;
    Direction direction;
};

// Every known kind, in kind order.
extern const std::array<KindInfo, 45> KINDS;

// The direction of a known kind, or nothing.
std::optional<Direction> direction(uint8_t kind);
// The printed name of a known kind, or nothing.
std::optional<std::string_view> kind_name(uint8_t kind);

// Kinds from here up may be skipped by a reader that does not know them.
inline constexpr uint8_t FIRST_SKIPPABLE_KIND = 0x80;

// ---- Values carried in records ----

// The pseudo-terminal a pane is made with; the keeper hand-off numbers its
// console kinds the same way.
enum class Console : uint8_t { Inbox = 1, Bundled = 2, Unix = 3 };
// A signal for a pane's processes.
enum class Sig : uint8_t { Int = 1, Term = 2, Kill = 3, Hup = 4 };
// Which processes a signal reaches: the pane's own child, its process group,
// or every process of the pane.
enum class Target : uint8_t { Leader = 1, Group = 2, Tree = 3 };
// What a Query asks about a pane: its processes' ids, or its foreground
// process group id.
enum class Question : uint8_t { Pids = 1, FgPgid = 2 };

// Output flags.
// No more output was waiting right after this chunk was read.
inline constexpr uint8_t OUTPUT_DRAINED = 1;
// The chunk is replayed from the keeper's ring in answer to Fetch.
inline constexpr uint8_t OUTPUT_REPLAYED = 2;
// The largest Output chunk, new or replayed.
inline constexpr size_t MAX_CHUNK = 65536;

// The token of the brain's mark Ping during a keeper hand-off: the letters
// "BRKPMARK", most significant byte first.
inline constexpr uint64_t HANDOFF_MARK = 0x42524B504D41524Bull;

// HandoffState phases the keeper sends (carried unchecked).
inline constexpr uint8_t HANDOFF_STARTED = 1;      // pid: the successor's
inline constexpr uint8_t HANDOFF_UNDER_WAY = 2;    // pid: the successor's; no words
inline constexpr uint8_t HANDOFF_HANDED_OVER = 3;  // the old keeper exits soon after
inline constexpr uint8_t HANDOFF_UNDONE = 4;       // pid: the successor's; words: why
inline constexpr uint8_t HANDOFF_REFUSED = 5;      // pid 0
std::string handed_over_words(uint32_t successor_pid, uint64_t millis);
std::string handoff_refused_words(std::string_view brain, std::string_view reason);

// The command line and working directory a pane was started with.
struct SpawnRecord {
    std::vector<std::string> argv;
    std::string cwd;
    friend bool operator==(const SpawnRecord&, const SpawnRecord&) = default;
};

// One pane as the keeper describes it in its Welcome.
struct PaneRecord {
    uint64_t id = 0;
    uint32_t pid = 0;
    uint64_t create_time = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint64_t out_offset = 0;  // the offset the pane's next output byte will have
    uint64_t ring_start = 0;
    uint64_t checkpoint_offset = 0;
    uint64_t answered_through = 0;
    SpawnRecord spawn;
    std::optional<ExitStatus> exited;
    std::string bin_path;  // empty when unknown
    friend bool operator==(const PaneRecord&, const PaneRecord&) = default;
};

// A pane's answered-through mark, as Committed reports it.
struct PaneThrough {
    uint64_t pane = 0;
    uint64_t through = 0;
    friend bool operator==(const PaneThrough&, const PaneThrough&) = default;
};

struct Size {
    uint16_t cols = 0;
    uint16_t rows = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The answered-through mark the keeper keeps per pane: how far the brain has
// answered the terminal queries in the pane's output. It only rises, so a
// brain that replays old output never answers a query twice.
class AnsweredThrough {
public:
    enum class ReplyVerdict {
        PastEnd,  // through lies beyond the output: dropped, with a log line
        Answer,   // the mark rose to through; type the reply's bytes, if any
        Stale,    // at or below the mark: dropped without a word
    };

    explicit AnsweredThrough(uint64_t mark = 0) : mark_(mark) {}

    ReplyVerdict reply(uint64_t through, uint64_t out_end);
    // The brain dealt with the output through `through`; the mark rises to it,
    // but never past the output's end.
    void processed(uint64_t through, uint64_t out_end);
    uint64_t mark() const { return mark_; }

private:
    uint64_t mark_;
};

// The keeper's log line for a reply past the output's end.
std::string reply_past_end_words(uint64_t pane, uint64_t through, uint64_t out_end);

// ---- Records, brain to keeper ----

#define BRISEL_KP_RECORD(Name, Kind)      \
    static constexpr uint8_t KIND = Kind; \
    friend bool operator==(const Name&, const Name&) = default

struct Hello {
    Bytes token;  // the keeper's 32-byte token
    uint16_t kp_min = LOWEST_VERSION;
    uint16_t kp_max = HIGHEST_VERSION;
    std::string brain_version;
    Bytes candidacy;  // empty for a brain that is to serve
    BRISEL_KP_RECORD(Hello, 0x01);
};
struct Spawn {
    uint64_t pane = 0;
    std::vector<std::string> argv;
    std::string cwd;
    Bytes env_block;
    uint16_t cols = 0;
    uint16_t rows = 0;
    Console console = Console::Unix;
    BRISEL_KP_RECORD(Spawn, 0x02);
};
struct Input {
    uint64_t pane = 0;
    uint32_t client = 0;
    uint64_t input_seq = 0;
    Bytes bytes;
    BRISEL_KP_RECORD(Input, 0x03);
};
struct Reply {
    uint64_t pane = 0;
    uint64_t through = 0;
    Bytes bytes;
    BRISEL_KP_RECORD(Reply, 0x04);
};
struct Processed {
    uint64_t pane = 0;
    uint64_t through = 0;
    BRISEL_KP_RECORD(Processed, 0x05);
};
struct Resize {
    uint64_t pane = 0;
    uint32_t generation = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    BRISEL_KP_RECORD(Resize, 0x06);
};
struct Signal {
    uint64_t pane = 0;
    Sig sig = Sig::Int;
    Target target = Target::Leader;
    BRISEL_KP_RECORD(Signal, 0x07);
};
struct Close {
    uint64_t pane = 0;
    uint32_t grace_ms = 0;
    BRISEL_KP_RECORD(Close, 0x08);
};
struct Park {
    uint64_t pane = 0;
    uint64_t offset = 0;
    Bytes blob;
    bool compact = false;
    BRISEL_KP_RECORD(Park, 0x09);
};
struct Fetch {
    uint64_t pane = 0;
    uint64_t from_offset = 0;
    BRISEL_KP_RECORD(Fetch, 0x0a);
};
struct Query {
    uint64_t pane = 0;
    Question question = Question::Pids;
    BRISEL_KP_RECORD(Query, 0x0b);
};
struct Credit {
    uint64_t pane = 0;
    uint32_t bytes = 0;
    BRISEL_KP_RECORD(Credit, 0x0c);
};
// Start a brain build as the candidate of a live upgrade.
struct SpawnBrain {
    std::string exe;
    std::string sha;
    std::optional<std::vector<std::string>> args;  // nothing: none given
    BRISEL_KP_RECORD(SpawnBrain, 0x0d);
};
struct Commit {
    bool taken = false;
    BRISEL_KP_RECORD(Commit, 0x0e);
};
// Hand the keeper's panes to a keeper of this build.
struct Handoff {
    std::string exe;
    std::string sha;
    std::optional<std::vector<std::string>> args;
    BRISEL_KP_RECORD(Handoff, 0x0f);
};
struct Ping {
    uint64_t token = 0;
    BRISEL_KP_RECORD(Ping, 0x10);
};
struct ParkSync {
    uint64_t pane = 0;
    uint64_t offset = 0;
    Bytes blob;
    uint64_t request = 0;
    BRISEL_KP_RECORD(ParkSync, 0x11);
};
struct SourceFence {
    uint64_t attempt = 0;
    std::vector<SourceTranscript> transcripts;
    BRISEL_KP_RECORD(SourceFence, 0x12);
};
struct Ready {
    uint64_t attempt = 0;
    std::vector<ReadyClaim> claims;
    BRISEL_KP_RECORD(Ready, 0x13);
};
struct Prepare {
    PreparationKey key;
    Preparation checkpoint;
    bool compact = false;
    BRISEL_KP_RECORD(Prepare, 0x14);
};
struct FetchPreparation {
    PreparationKey key;
    BRISEL_KP_RECORD(FetchPreparation, 0x15);
};
struct Track {
    uint64_t attempt = 0;
    BRISEL_KP_RECORD(Track, 0x16);
};
struct Untrack {
    uint64_t attempt = 0;
    BRISEL_KP_RECORD(Untrack, 0x17);
};

// ---- Records, keeper to brain ----

struct Welcome {
    uint16_t kp = 0;  // the agreed version
    std::string keeper_version;
    std::string boot_id;  // output offsets hold within one boot id
    std::vector<PaneRecord> panes;
    std::string keeper_sha;
    BRISEL_KP_RECORD(Welcome, 0x41);
};
struct InputAck {
    uint64_t pane = 0;
    uint32_t client = 0;
    uint64_t input_seq = 0;
    uint64_t in_offset_after = 0;
    BRISEL_KP_RECORD(InputAck, 0x42);
};
struct Output {
    uint64_t pane = 0;
    uint64_t offset = 0;
    uint64_t input_ack = 0;  // 0 in replayed chunks
    uint8_t flags = 0;       // OUTPUT_DRAINED, OUTPUT_REPLAYED; not checked
    Bytes bytes;
    BRISEL_KP_RECORD(Output, 0x43);
};
struct Resized {
    uint64_t pane = 0;
    uint32_t generation = 0;
    uint64_t at_offset = 0;
    std::optional<Size> size;
    BRISEL_KP_RECORD(Resized, 0x44);
};
struct Exited {
    uint64_t pane = 0;
    ExitStatus status;
    uint64_t at_offset = 0;  // 0 for a program that never started
    BRISEL_KP_RECORD(Exited, 0x45);
};
struct Checkpoint {
    uint64_t pane = 0;
    uint64_t offset = 0;
    Bytes blob;
    uint64_t ring_start = 0;
    BRISEL_KP_RECORD(Checkpoint, 0x46);
};
struct QueryResult {
    uint64_t pane = 0;
    Question question = Question::Pids;
    std::vector<uint64_t> values;
    BRISEL_KP_RECORD(QueryResult, 0x47);
};
// Another brain has taken this one's place.
struct Superseded {
    BRISEL_KP_RECORD(Superseded, 0x48);
};
struct Committed {
    std::vector<PaneThrough> answered_through;
    BRISEL_KP_RECORD(Committed, 0x49);
};
struct Pong {
    uint64_t token = 0;
    BRISEL_KP_RECORD(Pong, 0x4a);
};
struct HandoffState {
    uint8_t phase = 0;
    std::string words;
    uint32_t pid = 0;
    BRISEL_KP_RECORD(HandoffState, 0x4b);
};
// The keeper closes the connection after it.
struct Refused {
    std::string words;
    BRISEL_KP_RECORD(Refused, 0x4c);
};
struct UpgradeState {
    uint8_t phase = 0;
    uint32_t pid = 0;
    std::string words;
    BRISEL_KP_RECORD(UpgradeState, 0x4d);
};
struct Parked {
    uint64_t pane = 0;
    uint64_t request = 0;
    bool accepted = false;
    BRISEL_KP_RECORD(Parked, 0x4e);
};
struct BarrierCut {
    uint64_t attempt = 0;
    std::vector<CutPane> panes;
    BRISEL_KP_RECORD(BarrierCut, 0x4f);
};
struct BarrierEvent {
    uint64_t attempt = 0;
    uint64_t pane = 0;
    uint64_t incarnation = 0;
    uint64_t event_seq = 0;
    JournalEvent event;
    BRISEL_KP_RECORD(BarrierEvent, 0x50);
};
struct BarrierTranscript {
    uint64_t attempt = 0;
    std::vector<SourceTranscript> transcripts;
    BRISEL_KP_RECORD(BarrierTranscript, 0x51);
};
struct Prepared {
    PreparationKey key;
    bool accepted = false;
    BRISEL_KP_RECORD(Prepared, 0x52);
};
struct FetchedPreparation {
    PreparationKey key;
    std::optional<Preparation> checkpoint;
    BRISEL_KP_RECORD(FetchedPreparation, 0x53);
};
struct Tracking {
    uint64_t attempt = 0;
    uint64_t pane = 0;
    uint64_t incarnation = 0;
    uint64_t offset = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    BRISEL_KP_RECORD(Tracking, 0x54);
};
struct Tracked {
    uint64_t attempt = 0;
    bool accepted = false;
    uint32_t panes = 0;
    std::string words;
    BRISEL_KP_RECORD(Tracked, 0x55);
};
struct Bound {
    PreparationKey key;
    uint64_t event_seq = 0;
    uint64_t offset = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    BRISEL_KP_RECORD(Bound, 0x56);
};

#undef BRISEL_KP_RECORD

using RecordVariant =
    std::variant<Hello, Spawn, Input, Reply, Processed, Resize, Signal, Close, Park, ParkSync,
                 Parked, Fetch, Query, Credit, SpawnBrain, Commit, Handoff, Ping, Prepare, Prepared,
                 FetchPreparation, FetchedPreparation, SourceFence, Ready, BarrierCut, BarrierEvent,
                 BarrierTranscript, Track, Untrack, Tracking, Tracked, Bound, Welcome, InputAck,
                 Output, Resized, Exited, Checkpoint, QueryResult, Superseded, Committed, Pong,
                 HandoffState, Refused, UpgradeState>;

// One brain-keeper record.
class Record {
public:
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Record> &&
             std::is_constructible_v<RecordVariant, T&&>) Record(T&& r)
        : value(std::forward<T>(r)) {}

    uint8_t kind() const;
    std::string_view name() const;
    Direction direction() const;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&value);
    }

    // Appends the payload.
    void encode_payload(Bytes& out) const;
    Bytes payload() const;
    // One frame on stream 0, reserved for exactly its size.
    Bytes to_frame() const;
    // What the record's size grows with, as the codec walks it: the
    // contents of its byte strings and texts, and every entry of its lists
    // at its encoded size. Its fixed fields are not counted.
    size_t carried_size() const;
    void append_frame(Bytes& out) const;

    // The record of `kind`; nothing for an unknown kind of 0x80 or more,
    // which the reader skips; UnknownKind for any other unknown kind.
    static DResult<std::optional<Record>> decode(uint8_t kind, std::span<const uint8_t> payload);
    // Decodes the frame's kind and payload; the stream id is not looked at.
    static DResult<std::optional<Record>> from_frame(const Frame& frame) {
        return decode(frame.kind, frame.payload);
    }

    friend bool operator==(const Record&, const Record&) = default;

    RecordVariant value;
};

}  // namespace mux_proto::kp
