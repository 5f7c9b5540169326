// One grid row: its cells, an occupancy mark and the shell-integration marks.
//
// Cells at index `occ` and beyond are known to be in the state the last
// reset left them in, so resetting a mostly empty row touches only its first
// `occ` cells. Every mutable access raises `occ` to cover what it hands out;
// reads never change it.
//
// A row in the history may be packed: its cells are then kept as one small
// block (text plus attribute runs, extras beside them, trailing blanks left
// out) instead of a full-width array of cells. A packed row reads exactly as
// the full one did: reading its cells unpacks a copy beside the block, which
// `shed` drops again, and any mutable access turns it back into a full row
// for good. Because reads fill that copy, one grid is read by one thread at
// a time (copies of it may go to other threads).
#pragma once

#include <cassert>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrel_terminal/flags.hpp"
#include "kestrel_terminal/point.hpp"
#include "kestrel_terminal/term/cell.hpp"

namespace kestrel_terminal::grid::row {

using term::cell::Cell;

// A packed row's block; its layout is private to the row.
struct Packed;

// One cell's character as text readers see it, with its extras if any.
struct TextCell {
    uint32_t column;
    char32_t c;
    const term::cell::CellExtra* extra;
};

class Row {
public:
    // `columns` default cells; a row is never made with width 0.
    explicit Row(size_t columns) : inner_(columns) { assert(columns > 0); }
    // A row as stored elsewhere (a checkpoint); `occ` is clamped to the width.
    Row(std::vector<Cell> cells, size_t occ, RowMarks marks)
        : marks(marks), inner_(std::move(cells)), occ_(uint32_t(std::min(occ, inner_.size()))) {}
    // `columns` default cells, already packed: a spare row that costs a few
    // bytes until it is used.
    static Row packed_blank(size_t columns);

    Row(const Row& other);
    Row& operator=(const Row& other);
    Row(Row&& other) noexcept
        : marks(other.marks),
          inner_(std::move(other.inner_)),
          packed_(std::exchange(other.packed_, nullptr)),
          occ_(other.occ_) {}
    Row& operator=(Row&& other) noexcept {
        std::swap(inner_, other.inner_);
        std::swap(packed_, other.packed_);
        occ_ = other.occ_;
        marks = other.marks;
        return *this;
    }
    ~Row();

    // A row as a checkpoint gave it, `occ` unchecked: such a row is only
    // used once the checkpoint has been accepted (occ <= width). When cells
    // past `occ` are not the blanks the mark promises, it covers the whole
    // row instead.
    static Row from_record(std::vector<Cell> cells, uint64_t occ, RowMarks marks);

    size_t len() const {
        if (packed_ && inner_.empty()) [[unlikely]]
            return packed_width();
        return inner_.size();
    }
    size_t occ() const { return occ_; }

    const Cell& operator[](Column i) const {
        fill();
        return inner_[i];
    }
    std::span<const Cell> cells() const {
        fill();
        return inner_;
    }
    // For writing the cell at `i`: raises `occ` to at least i + 1.
    Cell& cell_mut(Column i) {
        make_full();
        assert(i < inner_.size());
        if (occ_ < i + 1) occ_ = uint32_t(i + 1);
        return inner_[i];
    }
    // For writing cells [from, to): raises `occ` to at least `to`.
    std::span<Cell> range_mut(Column from, Column to) {
        make_full();
        assert(from <= to && to <= inner_.size());
        if (occ_ < to) occ_ = uint32_t(to);
        return std::span<Cell>(inner_).subspan(from, to - from);
    }
    std::span<Cell> cells_mut() {
        make_full();
        occ_ = uint32_t(inner_.size());
        return inner_;
    }
    Cell& last_mut() {
        make_full();
        return cell_mut(inner_.size() - 1);
    }

    // Cells [from, to) become blanks in background `bg`, as erasing leaves
    // them; raises `occ` to at least `to`.
    void blank(Column from, Column to, term::cell::Color bg);
    // Every cell becomes the blank cell with the template's background;
    // `occ` and the marks become 0.
    void reset(const Cell& template_cell);
    // Cuts the row to `columns`, giving the cut-off cells with trailing empty
    // ones dropped, or none when nothing non-empty was cut.
    std::optional<std::vector<Cell>> shrink(size_t columns);
    // Pads with default cells up to `columns`; `occ` grows to take in the
    // old blanks when their background differs from the new cells'.
    void grow(size_t columns);
    // Removes and gives the first `at` cells.
    std::vector<Cell> front_split_off(size_t at);
    void append(std::vector<Cell>& cells);
    void append_front(std::vector<Cell> cells);
    void truncate(size_t columns);
    bool is_clear() const;
    // The text's width: the full width when the last cell wraps, else up to
    // the last cell holding something other than a space.
    size_t line_length() const;

    // Whether the row is kept packed (its cells may still be unpacked
    // beside the block for reading).
    bool packed() const { return packed_ != nullptr; }
    // Packs the row and frees its cell array.
    void pack();
    // Packs the row and hands over its cell array, still warm, for another
    // row to take with `adopt`; gives an empty array when the row was
    // packed already.
    std::vector<Cell> pack_and_take();
    // Turns a packed row back into a full one, for good.
    void unpack() { make_full(); }
    // Drops the copy of the cells that reading a packed row unpacked; the
    // block stays the row's content. References into the cells end here.
    void shed() const;
    // Packs the row as it scrolls into history, trading with `fresh`, a
    // packed spare row of the same width about to become a new screen line:
    // `fresh` takes this row's cell array, still warm, reset to blanks in
    // `bg` with occupancy and marks 0, and this row may keep fresh's block
    // when it fits instead of allocating one. An already packed row only
    // sheds its copy and leaves `fresh` alone.
    void pack_recycling(Row& fresh, term::cell::Color bg);
    // Takes over a full row's cells (from `pack_and_take`) with their
    // occupancy, dropping whatever this row held.
    void adopt(std::vector<Cell> cells, size_t occ);
    // Starts fetching the row and its block, long out of the cache, ahead
    // of its reuse.
    void prefetch() const;
    // How many times reading has unpacked a row, in this process: a grid
    // sheds its copies once enough of them may have piled up.
    static uint64_t unpack_count();

    // Whether the last cell wraps onto the next row; a packed row answers
    // without unpacking.
    bool wraps() const;
    // The row's characters for reading its text, without unpacking a
    // packed row: every cell in order but those that hold none of their
    // own (spacers of wide characters), into `out` (cleared first). Gives
    // the column from which the row holds only spaces without extras,
    // which are not listed.
    size_t read_text(std::vector<TextCell>& out) const;

    // Reading and reshaping without unpacking, for the resize path.

    // Copies every cell into `out`, reusing its storage; a packed row is
    // decoded straight into it and keeps no copy of its own.
    void read_into(std::vector<Cell>& out) const;
    // Changes a packed row's width without unpacking it, as `grow` or a
    // `shrink` that cuts off nothing but empty cells would; false, with the
    // row untouched, when the row is full or the change needs its cells.
    bool resize_packed(size_t columns);
    // A packed row of `cells` (the whole width) whose cells from `occ` on
    // are blanks in the last cell's background; a full row when the cells
    // do not fit a block.
    static Row packed_from(std::span<const Cell> cells, size_t occ, RowMarks marks);

    friend bool operator==(const Row& a, const Row& b);

    RowMarks marks;

private:
    // Whether the cells from `from` on are blanks in one background.
    bool blank_from(size_t from) const;
    size_t packed_width() const;
    // Unpacks a packed row's cells beside the block, for reading.
    void fill() const {
        if (packed_ && inner_.empty()) [[unlikely]]
            unpack_cells();
    }
    // Turns a packed row back into a full one.
    void make_full() {
        if (packed_) [[unlikely]]
            unpack_for_good();
    }
    void unpack_cells() const;
    void unpack_for_good();
    void free_packed();

    mutable std::vector<Cell> inner_;
    Packed* packed_ = nullptr;
    uint32_t occ_ = 0;
};

}  // namespace kestrel_terminal::grid::row

namespace kestrel_terminal::grid {
using row::Row;
using row::RowMarks;
}  // namespace kestrel_terminal::grid
