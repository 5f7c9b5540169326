// The hidden state of a terminal checkpoint: what a replay of the screen
// cannot bring back exactly (both grids cell for cell with their history,
// the four cursors, which screen is up, the palette and the cell size), as
// one compact JSON object:
//
//   {"version":4,"links":[[id,uri],...],"grids":{...},"palette":[{"r":..},...],
//    "cell_width":W,"cell_height":H}
//
// `links` is present only when some cell or cursor template carries a
// hyperlink; cells in `grids` name links by their index in it. The text is
// made in two passes within one byte budget: a counting pass that keeps
// nothing (and learns the links), then a writing pass into one buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/io.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "kestrel_terminal/checkpoint.hpp"
#include "kestrel_terminal/term.hpp"

namespace brisel_vt::term {

// The most bytes a hidden state may take, written or read.
inline constexpr size_t HIDDEN_STATE_BUDGET = 16777216;
inline constexpr std::string_view BUDGET_ERROR =
    "checkpoint hidden state exceeds allocation budget";
// What this build writes; it reads 1 to 4.
inline constexpr uint16_t HIDDEN_STATE_VERSION = 4;
inline constexpr size_t PALETTE_SIZE = 269;

// Counts what is written to it and keeps nothing. A write that would take
// the total past the budget fails and counts nothing.
class CappedCount final : public base::ByteSink {
public:
    base::Status write_all(std::span<const uint8_t> data) override;
    size_t count() const { return count_; }

private:
    size_t count_ = 0;
};

// Appends what is written to it to one buffer, under the same budget; a
// refused write appends nothing.
class CappedWriter final : public base::ByteSink {
public:
    base::Status write_all(std::span<const uint8_t> data) override;
    const base::Bytes& bytes() const { return out_; }
    base::Bytes take() { return std::move(out_); }

private:
    base::Bytes out_;
};

struct HiddenState {
    uint16_t version = HIDDEN_STATE_VERSION;
    std::vector<kestrel_terminal::term::cell::HyperlinkInner> links;
    kestrel_terminal::term::GridCheckpoint grids;
    std::vector<vetch::ansi::Rgb> palette;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;

    // Reads one hidden state, as an object (members in any order, `links`
    // optional, unknown members refused) or as an array of its six members.
    // Must run inside a `Load` scope of the thread's link table: `links` is
    // loaded into it as soon as it is read, so that the cells read after it
    // can name links by index. Checks forms and types only.
    static base::json::JResult<HiddenState> read(std::string_view text);
};

// Writes the hidden state of `term` with the given palette and cell size.
// Only reads the terminal; the thread's link table is left as found.
// Fails with BUDGET_ERROR when the text would pass the budget.
base::Result<base::Bytes> write_hidden_state(
    const kestrel_terminal::term::Term& term,
    std::span<const vetch::ansi::Rgb, PALETTE_SIZE> palette, uint16_t cell_width,
    uint16_t cell_height);

}  // namespace brisel_vt::term
