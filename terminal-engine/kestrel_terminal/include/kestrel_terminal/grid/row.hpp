// One grid row: its cells, an occupancy mark and the shell-integration marks.
//
// Cells at index `occ` and beyond are known to be in the state the last
// reset left them in, so resetting a mostly empty row touches only its first
// `occ` cells. Every mutable access raises `occ` to cover what it hands out;
// reads never change it.
#pragma once

#include <cassert>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "kestrel_terminal/flags.hpp"
#include "kestrel_terminal/point.hpp"
#include "kestrel_terminal/term/cell.hpp"

namespace kestrel_terminal::grid::row {

using term::cell::Cell;

class Row {
public:
    // `columns` default cells; a row is never made with width 0.
    explicit Row(size_t columns) : inner_(columns) { assert(columns > 0); }
    // A row as stored elsewhere (a checkpoint); `occ` is clamped to the width.
    Row(std::vector<Cell> cells, size_t occ, RowMarks marks)
        : marks(marks), inner_(std::move(cells)), occ_(std::min(occ, inner_.size())) {}

    // A row as a checkpoint gave it, `occ` unchecked: such a row is only
    // used once the checkpoint has been accepted (occ <= width). When cells
    // past `occ` are not the blanks the mark promises, it covers the whole
    // row instead.
    static Row from_record(std::vector<Cell> cells, uint64_t occ, RowMarks marks);

    size_t len() const { return inner_.size(); }
    size_t occ() const { return occ_; }

    const Cell& operator[](Column i) const { return inner_[i]; }
    std::span<const Cell> cells() const { return inner_; }
    // For writing the cell at `i`: raises `occ` to at least i + 1.
    Cell& cell_mut(Column i) {
        assert(i < inner_.size());
        if (occ_ < i + 1) occ_ = i + 1;
        return inner_[i];
    }
    // For writing cells [from, to): raises `occ` to at least `to`.
    std::span<Cell> range_mut(Column from, Column to) {
        assert(from <= to && to <= inner_.size());
        if (occ_ < to) occ_ = to;
        return std::span<Cell>(inner_).subspan(from, to - from);
    }
    std::span<Cell> cells_mut() {
        occ_ = inner_.size();
        return inner_;
    }
    Cell& last_mut() { return cell_mut(inner_.size() - 1); }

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

    friend bool operator==(const Row&, const Row&) = default;

    RowMarks marks;

private:
    // Whether the cells from `from` on are blanks in one background.
    bool blank_from(size_t from) const;

    std::vector<Cell> inner_;
    size_t occ_ = 0;
};

}  // namespace kestrel_terminal::grid::row

namespace kestrel_terminal::grid {
using row::Row;
using row::RowMarks;
}  // namespace kestrel_terminal::grid
