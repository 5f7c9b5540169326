// The checkpoint blob: a pane's terminal state as one byte string, the form
// in which it is parked with the keeper and moved to a brain that takes the
// pane over.
//
// Every blob opens with "MUXC" and a version byte; numbers are
// little-endian.
//
//   version 1 (read only): cols u16 at 5, rows u16 at 7, terminal section
//                          from 9 to the end
//   version 2: semantics u64 = 1 at 5, state byte at 13, cols u16 at 14,
//              rows u16 at 16, terminal section from 18 to the end
//   version 3: semantics u64 = 2 at 5, state byte at 13, cols u16 at 14,
//              rows u16 at 16, terminal length u32 at 18, hidden length u32
//              at 22, then the terminal and hidden-state sections from 26;
//              the lengths account for every byte and the hidden-state
//              section is never empty
//
// The state byte is 0 when the capture was exact and 1 when it lost
// something (its losses list was not empty). No blob is longer than
// `mux_proto::kp::barrier::CHECKPOINT_WIRE_BUDGET`, so the record that
// carries it fits one frame.
//
// Every function here is pure and never throws on any input; the readers
// borrow ranges of the blob and copy nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/io.hpp"
#include "base/result.hpp"
#include "brisel_vt/serialize.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::checkpoint {

inline constexpr size_t V1_HEADER = 9;
inline constexpr size_t V2_HEADER = 18;
inline constexpr size_t V3_HEADER = 26;

inline constexpr uint8_t STATE_EXACT = 0;
inline constexpr uint8_t STATE_APPROXIMATED = 1;

// What a reader learns of a blob. `terminal` borrows the blob: it is valid
// only while the blob is. For version 3 it is the terminal section alone.
struct DecodedCheckpoint {
    uint16_t cols = 0;
    uint16_t rows = 0;
    std::span<const uint8_t> terminal;
};

// A version 3 blob from a terminal checkpoint; marked approximated when the
// checkpoint lost anything. Fails with "checkpoint exceeds wire budget".
base::Result<base::Bytes, std::string> encode_checkpoint(const brisel_vt::term::TermCheckpoint& ck);

// A version 2 blob from a terminal snapshot; marked approximated when the
// snapshot lost anything. Fails with "checkpoint exceeds wire budget".
base::Result<base::Bytes, std::string> encode_vt(const brisel_vt::serialize::Snapshot& snap);
// The same, always marked approximated: a snapshot stands in for a
// checkpoint the terminal could not give, so it never counts as exact.
base::Result<base::Bytes, std::string> encode_vt_approximated(
    const brisel_vt::serialize::Snapshot& snap);

// Versions 1 to 3; nothing for any blob that breaks its version's layout.
std::optional<DecodedCheckpoint> decode(std::span<const uint8_t> blob);

// Whether a version 2 or 3 blob says it is approximated. Reads the state
// byte only: neither the semantics number nor the sizes are checked.
bool approximated(std::span<const uint8_t> blob);

// The hidden-state section of a well-formed version 3 blob, borrowed.
std::optional<std::span<const uint8_t>> hidden_state(std::span<const uint8_t> blob);

// The gate a brain applies before it seeds a taken-over pane from a blob:
// nothing for an empty blob (the pane starts without terminal state), the
// decoded view, or the reason the blob cannot be used. Only version 3 and
// an approximated version 2 pass: an exact version 2 blob was not written
// by a brain that knows this gate.
using Gate = std::variant<std::monostate, DecodedCheckpoint, std::string>;
Gate for_upgrade(std::span<const uint8_t> blob);

// The short name of one loss: the grid anomaly or cursor loss it records,
// or the kind of the others ("Repeat", "Title", "Tail", "ScrollRegion").
std::string loss_text(const brisel_vt::serialize::Approximation& loss);

// The log line of a pane rebuilt from an approximated blob. `losses` are
// those of a snapshot taken of the rebuilt pane, counted by their text in
// the byte order of the texts.
std::string taken_approximated(uint64_t pane, uint16_t cols, uint16_t rows,
                               std::span<const brisel_vt::serialize::Approximation> losses);

}  // namespace brisel_mux::serve::checkpoint
