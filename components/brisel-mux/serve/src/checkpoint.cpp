#include "brisel_mux/serve/checkpoint.hpp"

#include <cstring>
#include <map>

#include <fmt/format.h>

#include "mux_proto/barrier.hpp"

namespace brisel_mux::serve::checkpoint {

namespace {

using brisel_vt::serialize::Approximation;
using brisel_vt::serialize::ApproxKind;
using brisel_vt::serialize::CursorDetail;
using brisel_vt::serialize::RowDetail;
using mux_proto::kp::barrier::CHECKPOINT_MAGIC;
using mux_proto::kp::barrier::CHECKPOINT_OVER_BUDGET;
using mux_proto::kp::barrier::CHECKPOINT_WIRE_BUDGET;

// The semantics number that versions 2 and 3 carry at offset 5.
constexpr uint64_t SEMANTICS_V2 = 1;
constexpr uint64_t SEMANTICS_V3 = 2;

constexpr std::string_view NOT_FOR_UPGRADE = "checkpoint schema is not supported for live upgrade";
constexpr std::string_view INCOMPATIBLE =
    "checkpoint terminal semantics or sections are incompatible";

uint16_t read_u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t read_u32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint64_t read_u64(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint64_t>(read_u32(b, at)) | static_cast<uint64_t>(read_u32(b, at + 4))
                                                        << 32;
}

void put_u16(base::Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(base::Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(base::Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool has_magic(std::span<const uint8_t> blob) {
    return blob.size() >= 5 &&
           std::memcmp(blob.data(), CHECKPOINT_MAGIC.data(), CHECKPOINT_MAGIC.size()) == 0;
}

// The common head of versions 2 and 3: magic, version, semantics, state,
// cols and rows.
void put_head(base::Bytes& out, uint8_t version, uint64_t semantics, uint8_t state, uint16_t cols,
              uint16_t rows) {
    out.insert(out.end(), CHECKPOINT_MAGIC.begin(), CHECKPOINT_MAGIC.end());
    out.push_back(version);
    put_u64(out, semantics);
    out.push_back(state);
    put_u16(out, cols);
    put_u16(out, rows);
}

tl::unexpected<std::string> over_budget() {
    return tl::unexpected<std::string>(std::string(CHECKPOINT_OVER_BUDGET));
}

base::Result<base::Bytes, std::string> encode_v2(const brisel_vt::serialize::Snapshot& snap,
                                                 uint8_t state) {
    const auto& terminal = snap.bytes;
    if (terminal.size() > CHECKPOINT_WIRE_BUDGET - V2_HEADER) return over_budget();
    base::Bytes out;
    out.reserve(V2_HEADER + terminal.size());
    put_head(out, 2, SEMANTICS_V2, state, snap.columns, snap.lines);
    out.insert(out.end(), terminal.begin(), terminal.end());
    return out;
}

// The sizes of a version 3 blob add up and stay in the budget.
struct V3Sizes {
    size_t terminal;
    size_t hidden;
};
std::optional<V3Sizes> v3_sizes(std::span<const uint8_t> blob) {
    if (blob.size() < V3_HEADER || blob.size() > CHECKPOINT_WIRE_BUDGET) return std::nullopt;
    const size_t terminal = read_u32(blob, 18);
    const size_t hidden = read_u32(blob, 22);
    // Both are below 2^32 and size_t is 64 bits wide here: the sum cannot
    // wrap.
    if (hidden == 0 || V3_HEADER + terminal + hidden != blob.size()) return std::nullopt;
    return V3Sizes{terminal, hidden};
}

std::string_view row_text(uint8_t detail) {
    switch (static_cast<RowDetail>(detail)) {
        case RowDetail::WidePair:
            return "OrphanWideCell";
        case RowDetail::TabAtEdge:
            return "TabAtWrap";
        case RowDetail::LastRowWrapped:
            return "WrapAtBottom";
        case RowDetail::WrapAtCursor:
            return "PendingWrapOnWrappedRow";
        case RowDetail::InnerWrap:
            return "StrayWrap";
    }
    return {};
}

std::string_view cursor_text(uint8_t detail) {
    switch (static_cast<CursorDetail>(detail)) {
        case CursorDetail::OutsideRegion:
            return "OutsideOriginRegion";
        case CursorDetail::PendingWrap:
            return "PendingWrap";
        case CursorDetail::PrimarySaved:
            return "SavedUnderAlternate";
        case CursorDetail::CursorShape:
            return "Shape";
    }
    return {};
}

}  // namespace

base::Result<base::Bytes, std::string> encode_checkpoint(
    const brisel_vt::term::TermCheckpoint& ck) {
    const auto& terminal = ck.snapshot.bytes;
    const auto& hidden = ck.hidden;
    // Checked one term at a time so that no sum can wrap.
    if (terminal.size() > CHECKPOINT_WIRE_BUDGET - V3_HEADER ||
        hidden.size() > CHECKPOINT_WIRE_BUDGET - V3_HEADER - terminal.size())
        return over_budget();
    const uint8_t state = ck.snapshot.approximations.empty() ? STATE_EXACT : STATE_APPROXIMATED;
    base::Bytes out;
    out.reserve(V3_HEADER + terminal.size() + hidden.size());
    put_head(out, 3, SEMANTICS_V3, state, ck.snapshot.columns, ck.snapshot.lines);
    put_u32(out, static_cast<uint32_t>(terminal.size()));
    put_u32(out, static_cast<uint32_t>(hidden.size()));
    out.insert(out.end(), terminal.begin(), terminal.end());
    out.insert(out.end(), hidden.begin(), hidden.end());
    return out;
}

base::Result<base::Bytes, std::string> encode_vt(const brisel_vt::serialize::Snapshot& snap) {
    return encode_v2(snap, snap.approximations.empty() ? STATE_EXACT : STATE_APPROXIMATED);
}

base::Result<base::Bytes, std::string> encode_vt_approximated(
    const brisel_vt::serialize::Snapshot& snap) {
    return encode_v2(snap, STATE_APPROXIMATED);
}

std::optional<DecodedCheckpoint> decode(std::span<const uint8_t> blob) {
    if (!has_magic(blob)) return std::nullopt;
    const uint8_t version = blob[4];
    if (version == 1) {
        if (blob.size() < V1_HEADER) return std::nullopt;
        return DecodedCheckpoint{read_u16(blob, 5), read_u16(blob, 7), blob.subspan(V1_HEADER)};
    }
    if (blob.size() < 13) return std::nullopt;
    const uint64_t semantics = read_u64(blob, 5);
    if (version == 2 && semantics == SEMANTICS_V2) {
        if (blob.size() < V2_HEADER) return std::nullopt;
        return DecodedCheckpoint{read_u16(blob, 14), read_u16(blob, 16), blob.subspan(V2_HEADER)};
    }
    if (version == 3 && semantics == SEMANTICS_V3) {
        const auto sizes = v3_sizes(blob);
        if (!sizes) return std::nullopt;
        return DecodedCheckpoint{read_u16(blob, 14), read_u16(blob, 16),
                                 blob.subspan(V3_HEADER, sizes->terminal)};
    }
    return std::nullopt;
}

bool approximated(std::span<const uint8_t> blob) {
    return blob.size() >= 14 && has_magic(blob) && (blob[4] == 2 || blob[4] == 3) &&
           blob[13] == STATE_APPROXIMATED;
}

std::optional<std::span<const uint8_t>> hidden_state(std::span<const uint8_t> blob) {
    if (!has_magic(blob) || blob[4] != 3) return std::nullopt;
    const auto sizes = v3_sizes(blob);
    if (!sizes) return std::nullopt;
    return blob.subspan(V3_HEADER + sizes->terminal);
}

Gate for_upgrade(std::span<const uint8_t> blob) {
    if (blob.empty()) return std::monostate{};
    if (!has_magic(blob) || (blob[4] != 2 && blob[4] != 3)) return std::string(NOT_FOR_UPGRADE);
    const auto decoded = decode(blob);
    if (!decoded) return std::string(INCOMPATIBLE);
    // A decoded version 2 or 3 blob is at least 18 bytes long.
    const uint8_t state = blob[13];
    if (state > STATE_APPROXIMATED) return std::string("checkpoint has unknown state");
    if (blob[4] == 2 && state == STATE_EXACT) return std::string(NOT_FOR_UPGRADE);
    if (decoded->cols < 2 || decoded->rows == 0)
        return std::string("checkpoint has invalid terminal dimensions");
    return *decoded;
}

std::string loss_text(const Approximation& loss) {
    switch (static_cast<ApproxKind>(loss.kind)) {
        case ApproxKind::Row: {
            const auto text = row_text(loss.detail);
            return text.empty() ? fmt::format("Row({})", loss.detail) : std::string(text);
        }
        case ApproxKind::Cursor: {
            const auto text = cursor_text(loss.detail);
            return text.empty() ? fmt::format("Cursor({})", loss.detail) : std::string(text);
        }
        case ApproxKind::Preceding:
            return "Repeat";
        case ApproxKind::TitleStack:
            return "Title";
        case ApproxKind::Carry:
            return "Tail";
        case ApproxKind::ScrollRegion:
            return "ScrollRegion";
    }
    return fmt::format("Loss({})", loss.kind);
}

std::string taken_approximated(uint64_t pane, uint16_t cols, uint16_t rows,
                               std::span<const Approximation> losses) {
    std::string list;
    if (losses.empty()) {
        list = "nothing, so the loss is outside its grids";
    } else {
        // std::string orders by its bytes (char_traits<char>::compare is
        // memcmp-like, unsigned), which is the order wanted.
        std::map<std::string, size_t> counts;
        for (const auto& loss : losses) ++counts[loss_text(loss)];
        for (const auto& [text, count] : counts) {
            if (!list.empty()) list += ", ";
            list += fmt::format("{} x{}", text, count);
        }
        list += ", and cannot name a loss outside its grids";
    }
    return fmt::format(
        "candidate: pane {} ({}x{}) is rebuilt from an approximated checkpoint, as a brain "
        "started again rebuilds it; its own snapshot names {}",
        pane, cols, rows, list);
}

}  // namespace brisel_mux::serve::checkpoint
