// Kinds, versions and the answered-through mark of the brain-keeper protocol.
#include <fmt/format.h>

#include "mux_proto/kp.hpp"

namespace mux_proto::kp {

namespace {
constexpr Direction K = Direction::ToKeeper;
constexpr Direction B = Direction::ToBrain;
}  // namespace

const std::array<KindInfo, 45> KINDS = {{
    {"Hello", 0x01, K},
    {"Spawn", 0x02, K},
    {"Input", 0x03, K},
    {"Reply", 0x04, K},
    {"Processed", 0x05, K},
    {"Resize", 0x06, K},
    {"Signal", 0x07, K},
    {"Close", 0x08, K},
    {"Park", 0x09, K},
    {"Fetch", 0x0a, K},
    {"Query", 0x0b, K},
    {"Credit", 0x0c, K},
    {"SpawnBrain", 0x0d, K},
    {"Commit", 0x0e, K},
    {"Handoff", 0x0f, K},
    {"Ping", 0x10, K},
    {"ParkSync", 0x11, K},
    {"SourceFence", 0x12, K},
    {"Ready", 0x13, K},
    {"Prepare", 0x14, K},
    {"FetchPreparation", 0x15, K},
    {"Track", 0x16, K},
    {"Untrack", 0x17, K},
    {"Welcome", 0x41, B},
    {"InputAck", 0x42, B},
    {"Output", 0x43, B},
    {"Resized", 0x44, B},
    {"Exited", 0x45, B},
    {"Checkpoint", 0x46, B},
    {"QueryResult", 0x47, B},
    {"Superseded", 0x48, B},
    {"Committed", 0x49, B},
    {"Pong", 0x4a, B},
    {"HandoffState", 0x4b, B},
    {"Refused", 0x4c, B},
    {"UpgradeState", 0x4d, B},
    {"Parked", 0x4e, B},
    {"BarrierCut", 0x4f, B},
    {"BarrierEvent", 0x50, B},
    {"BarrierTranscript", 0x51, B},
    {"Prepared", 0x52, B},
    {"FetchedPreparation", 0x53, B},
    {"Tracking", 0x54, B},
    {"Tracked", 0x55, B},
    {"Bound", 0x56, B},
}};

namespace {

const KindInfo* find_kind(uint8_t kind) {
    for (const auto& k : KINDS) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

struct Gate {
    uint8_t kind;
    uint16_t min;
    std::string_view words;
};

// Records that came with later versions, and the words a receiver ends the
// connection with when one arrives below its version.
constexpr Gate GATES[] = {
    {ParkSync::KIND, PARK_SYNC_VERSION, "ParkSync requires negotiated KP4"},
    {Prepare::KIND, UPGRADE_VERSION, "Prepare requires negotiated KP5"},
    {FetchPreparation::KIND, UPGRADE_VERSION, "FetchPreparation requires negotiated KP5"},
    {Track::KIND, UPGRADE_VERSION, "Track requires negotiated KP5"},
    {Untrack::KIND, UPGRADE_VERSION, "Untrack requires negotiated KP5"},
    {SourceFence::KIND, UPGRADE_VERSION, "SourceFence requires negotiated KP5"},
    {Ready::KIND, UPGRADE_VERSION, "Ready requires negotiated KP5"},
    {Prepared::KIND, UPGRADE_VERSION, "preparation receipt requires negotiated KP5"},
    {FetchedPreparation::KIND, UPGRADE_VERSION, "preparation receipt requires negotiated KP5"},
    {BarrierCut::KIND, UPGRADE_VERSION, "an upgrade's cut requires negotiated KP5"},
    {BarrierEvent::KIND, UPGRADE_VERSION, "numbered events require negotiated KP5"},
    {BarrierTranscript::KIND, UPGRADE_VERSION, "a source transcript requires negotiated KP5"},
    {Bound::KIND, UPGRADE_VERSION, "a pinned preparation requires negotiated KP5"},
};

}  // namespace

std::optional<Direction> direction(uint8_t kind) {
    const KindInfo* k = find_kind(kind);
    if (!k) return std::nullopt;
    return k->direction;
}

std::optional<std::string_view> kind_name(uint8_t kind) {
    const KindInfo* k = find_kind(kind);
    if (!k) return std::nullopt;
    return k->name;
}

std::optional<uint16_t> negotiate(uint16_t their_min, uint16_t their_max, uint16_t our_max) {
    const uint16_t high = std::min(their_max, our_max);
    const uint16_t low = their_min == 0 ? 1 : their_min;
    if (high >= low) return high;
    return std::nullopt;
}

std::optional<std::string_view> gate_refusal(uint8_t kind, uint16_t agreed) {
    for (const auto& g : GATES) {
        if (g.kind == kind) {
            if (agreed < g.min) return g.words;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string handed_over_words(uint32_t successor_pid, uint64_t millis) {
    return fmt::format("keeper handoff: handed over to pid {} in {} ms; this keeper exits",
                       successor_pid, millis);
}

std::string handoff_refused_words(std::string_view brain, std::string_view reason) {
    return fmt::format("brain {}'s keeper handoff refused: {}", brain, reason);
}

AnsweredThrough::ReplyVerdict AnsweredThrough::reply(uint64_t through, uint64_t out_end) {
    if (through > out_end) return ReplyVerdict::PastEnd;
    if (through <= mark_) return ReplyVerdict::Stale;
    mark_ = through;
    return ReplyVerdict::Answer;
}

void AnsweredThrough::processed(uint64_t through, uint64_t out_end) {
    mark_ = std::max(mark_, std::min(through, out_end));
}

std::string reply_past_end_words(uint64_t pane, uint64_t through, uint64_t out_end) {
    return fmt::format("pane {}: a reply through {} is past the output's end at {}; dropped", pane,
                       through, out_end);
}

}  // namespace mux_proto::kp
