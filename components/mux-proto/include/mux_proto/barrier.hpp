// The structures a live upgrade's event barrier travels in, and how a pane's
// child ended.
//
// During an upgrade the keeper numbers every pane event of the attempt
// (`JournalEvent`), the brains name checkpoints of terminal state by id and
// SHA-256 digest (`PreparationKey`, `Preparation`), the keeper fixes an
// immutable cut per pane (`CutPane`), the serving brain accounts for each
// pane at the cut (`SourceTranscript`) and the candidate states its own view
// (`ReadyClaim`). These are plain values; the brain-keeper records (kp.hpp)
// carry them and their codec lives there. The codec judges nothing beyond a
// digest's length and the one-element lists; every other rule is the
// keeper's or a brain's, and `claim_mismatch` gives the comparison both use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io.hpp"

namespace mux_proto::kp::barrier {

using base::Bytes;

// SHA-256 of a checkpoint blob.
using Digest = std::array<uint8_t, 32>;

Digest digest_of(std::span<const uint8_t> blob);
// Whether `digest` is the SHA-256 of `blob`, compared in constant time.
bool digest_matches(std::span<const uint8_t> blob, const Digest& digest);

// A terminal checkpoint blob, as the brain's checkpoint encoding writes it,
// opens with these four letters.
inline constexpr std::string_view CHECKPOINT_MAGIC = "MUXC";
// The largest blob the encoding hands out, so that the record carrying it
// stays under the 32 MiB frame limit.
inline constexpr size_t CHECKPOINT_WIRE_BUDGET = 0x1F00000;  // 32505856 bytes
inline constexpr std::string_view CHECKPOINT_OVER_BUDGET = "checkpoint exceeds wire budget";

inline bool is_checkpoint_blob(std::span<const uint8_t> blob) {
    return blob.size() >= CHECKPOINT_MAGIC.size() &&
           base::as_text(blob.first(CHECKPOINT_MAGIC.size())) == CHECKPOINT_MAGIC;
}
inline bool within_wire_budget(size_t blob_len) {
    return blob_len <= CHECKPOINT_WIRE_BUDGET;
}

// How a pane's child ended.
struct ExitStatus {
    // `how` values the keeper writes; readers do not check it.
    static constexpr uint8_t EXITED = 0;       // code is the child's exit code
    static constexpr uint8_t NOT_STARTED = 2;  // code is the system's error code of the start
    static constexpr uint32_t NO_OS_CODE = 0xFFFFFFFF;

    uint32_t code = 0;
    uint8_t how = EXITED;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Names one preparation checkpoint.
struct PreparationKey {
    uint64_t attempt = 0;
    uint64_t pane = 0;
    uint64_t incarnation = 0;
    uint64_t checkpoint_id = 0;
    Digest checkpoint_digest{};
    friend bool operator==(const PreparationKey&, const PreparationKey&) = default;
};

// A checkpoint of one pane's terminal state bound to an event number.
struct Preparation {
    uint64_t id = 0;
    uint64_t event_seq = 0;  // the last numbered event whose effect it includes
    uint64_t offset = 0;     // the terminal state after all output before this offset
    Digest digest{};
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;
    Bytes blob;
    friend bool operator==(const Preparation&, const Preparation&) = default;
};

// Builds a preparation over `blob`, its digest computed here.
Preparation make_preparation(uint64_t id, uint64_t event_seq, uint64_t offset, uint16_t cols,
                             uint16_t rows, uint16_t cell_width, uint16_t cell_height, Bytes blob);

// What a brain states about one pane's terminal at the barrier.
struct ReadyClaim {
    uint64_t pane = 0;
    uint64_t incarnation = 0;
    uint64_t checkpoint_id = 0;
    Digest checkpoint_digest{};
    uint64_t applied_event_seq = 0;
    uint64_t out_end = 0;
    uint64_t settled_through = 0;
    uint64_t answered_through = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;
    std::optional<ExitStatus> exited;
    friend bool operator==(const ReadyClaim&, const ReadyClaim&) = default;
};

// One pane of the keeper's immutable cut.
struct CutPane {
    uint64_t pane = 0;
    uint64_t incarnation = 0;
    Preparation checkpoint;  // the checkpoint pinned for the pane
    uint64_t event_seq = 0;  // the last numbered event inside the cut
    uint64_t out_end = 0;
    uint64_t answered_through = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;
    std::optional<ExitStatus> exited;
    friend bool operator==(const CutPane&, const CutPane&) = default;
};

// Where a synchronized update of the source's terminal expired.
struct SyncExpired {
    uint64_t after_event_seq = 0;
    uint64_t offset = 0;
    friend bool operator==(const SyncExpired&, const SyncExpired&) = default;
};

// The serving brain's account of one pane at the barrier.
struct SourceTranscript {
    ReadyClaim claim;
    std::vector<SyncExpired> sync_expired;  // in event order
    friend bool operator==(const SourceTranscript&, const SourceTranscript&) = default;
};

// The events of a pane the keeper numbers during an upgrade attempt.
// A chunk of the pane's output, as the Output record carries it.
struct OutputEvent {
    uint64_t offset = 0;
    uint64_t input_ack = 0;
    uint8_t flags = 0;
    Bytes bytes;
    friend bool operator==(const OutputEvent&, const OutputEvent&) = default;
};
// A resize with the generation of its Resize record, taking effect at offset.
struct ResizeEvent {
    uint32_t generation = 0;
    uint64_t offset = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};
// The child ended, its output ending at offset.
struct ExitEvent {
    uint64_t offset = 0;
    ExitStatus status;
    friend bool operator==(const ExitEvent&, const ExitEvent&) = default;
};
// The terminal's cell size in pixels. Defined on the wire only: the keeper
// numbers none and brains refuse it.
struct CellPixelsEvent {
    uint64_t offset = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    friend bool operator==(const CellPixelsEvent&, const CellPixelsEvent&) = default;
};

// One numbered pane event as the keeper's journal holds it.
struct JournalEvent {
    using Output = OutputEvent;
    using Resize = ResizeEvent;
    using Exit = ExitEvent;
    using CellPixels = CellPixelsEvent;

    // Kind bytes on the wire.
    static constexpr uint8_t OUTPUT = 1;
    static constexpr uint8_t RESIZE = 2;
    static constexpr uint8_t EXIT = 3;
    static constexpr uint8_t CELL_PIXELS = 4;

    std::variant<Output, Resize, Exit, CellPixels> value;

    uint8_t kind() const { return static_cast<uint8_t>(value.index() + 1); }
    friend bool operator==(const JournalEvent&, const JournalEvent&) = default;
};

// Compares a claim (the source's in a transcript or the candidate's) with the
// pane's cut, field by field: pane, incarnation, checkpoint_id,
// checkpoint_digest, applied_event_seq, out_end, cols, rows, cell_width,
// cell_height, exited, answered_through, then the bounds of
// settled_through. Gives the words of the first difference, or nothing when
// the claim agrees with the cut.
std::optional<std::string> claim_mismatch(const CutPane& cut, const ReadyClaim& claim);

}  // namespace mux_proto::kp::barrier
