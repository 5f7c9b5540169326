#include "kestrel_terminal/grid/row.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace kestrel_terminal::grid::row {

using term::cell::Color;
using term::cell::Flags;
using term::cell::NamedColor;

namespace {

// Everything of a cell before its extras handle: character, colours, flags
// and padding, in one 16-byte block.
constexpr size_t CELL_HEAD = offsetof(Cell, extra);
static_assert(std::is_standard_layout_v<Cell> && CELL_HEAD == 16 && sizeof(Cell) == 24);
static_assert(std::is_trivially_copyable_v<Color> && std::is_trivially_copyable_v<Flags>);

// Makes `n` cells blanks in background `bg`. Extras are rare: they are
// looked for first, and when there are none each cell takes the blank's
// head as one 16-byte store (the handle, already empty, is left alone)
// instead of four field stores; assigning whole cells would even copy and
// release an extras handle per cell.
void blank_cells(Cell* cells, size_t n, Color bg) {
    const Cell blank = Cell::blank(bg);
    unsigned char head[CELL_HEAD];
    std::memcpy(head, static_cast<const void*>(&blank), CELL_HEAD);
    // Extras are rare: one pass that drops them where found.
#pragma GCC unroll 4
    for (size_t i = 0; i < n; ++i) {
        if (cells[i].extra) [[unlikely]]
            cells[i].extra.reset();
        std::memcpy(static_cast<void*>(&cells[i]), head, CELL_HEAD);
    }
}

}  // namespace

Row Row::from_record(std::vector<Cell> cells, uint64_t occ, RowMarks marks) {
    Row row(std::move(cells), 0, marks);
    // Writers rely on the cells past the mark being untouched blanks.
    if (occ < row.inner_.size() && !row.blank_from(size_t(occ))) occ = row.inner_.size();
    // A mark past the width stays as given, for the checks that refuse it;
    // it is clamped to what the count can hold, far beyond any width.
    row.occ_ = uint32_t(std::min<uint64_t>(occ, UINT32_MAX));
    return row;
}

bool Row::blank_from(size_t from) const {
    const Color bg = inner_.back().bg;
    return std::all_of(inner_.begin() + ptrdiff_t(from), inner_.end(), [&](const Cell& cell) {
        return cell.c == U' ' && cell.fg == Color(NamedColor::Foreground) && cell.bg == bg &&
               cell.flags.is_empty() && !cell.extra;
    });
}

void Row::reset(const Cell& template_cell) {
    marks = RowMarks();
    if (packed_ && inner_.empty()) {
        // Nothing of a packed row survives a reset: skip unpacking it.
        const size_t width = packed_width();
        free_packed();
        inner_.assign(width, Cell::blank(template_cell.bg));
        occ_ = 0;
        return;
    }
    make_full();
    const size_t width = inner_.size();
    if (width == 0) return;
    const Color bg = template_cell.bg;
    // A different background must reach every cell, not just the used ones.
    const size_t used = inner_.back().bg != bg ? width : occ_;
    blank_cells(inner_.data(), used, bg);
    occ_ = 0;
}

void Row::blank(Column from, Column to, Color bg) {
    blank_cells(range_mut(from, to).data(), to - from, bg);
}

std::optional<std::vector<Cell>> Row::shrink(size_t columns) {
    make_full();
    if (inner_.size() <= columns) return std::nullopt;
    std::vector<Cell> cut(std::make_move_iterator(inner_.begin() + ptrdiff_t(columns)),
                          std::make_move_iterator(inner_.end()));
    inner_.resize(columns);
    while (!cut.empty() && cut.back().is_empty()) cut.pop_back();
    occ_ = uint32_t(std::min<size_t>(occ_, columns));
    if (cut.empty()) return std::nullopt;
    return cut;
}

void Row::grow(size_t columns) {
    if (len() >= columns) return;
    make_full();
    // The new cells are blanks in the default background; older blanks in
    // another one must come under the mark, so a reset reaches them.
    if (occ_ < inner_.size() && inner_.back().bg != Color(NamedColor::Background)) {
        occ_ = uint32_t(inner_.size());
    }
    inner_.resize(columns);
}

std::vector<Cell> Row::front_split_off(size_t at) {
    make_full();
    at = std::min(at, inner_.size());
    std::vector<Cell> front(std::make_move_iterator(inner_.begin()),
                            std::make_move_iterator(inner_.begin() + ptrdiff_t(at)));
    inner_.erase(inner_.begin(), inner_.begin() + ptrdiff_t(at));
    occ_ = occ_ > at ? uint32_t(occ_ - at) : 0;
    return front;
}

void Row::append(std::vector<Cell>& cells) {
    make_full();
    size_t occ = occ_ + cells.size();
    inner_.insert(inner_.end(), std::make_move_iterator(cells.begin()),
                  std::make_move_iterator(cells.end()));
    occ_ = uint32_t(std::min(occ, inner_.size()));
}

void Row::append_front(std::vector<Cell> cells) {
    make_full();
    occ_ += uint32_t(cells.size());
    cells.insert(cells.end(), std::make_move_iterator(inner_.begin()),
                 std::make_move_iterator(inner_.end()));
    inner_ = std::move(cells);
}

void Row::truncate(size_t columns) {
    make_full();
    if (inner_.size() > columns) inner_.resize(columns);
    occ_ = uint32_t(std::min<size_t>(occ_, inner_.size()));
}

bool Row::is_clear() const {
    fill();
    return std::all_of(inner_.begin(), inner_.end(), [](const Cell& c) { return c.is_empty(); });
}

size_t Row::line_length() const {
    fill();
    if (inner_.empty()) return 0;
    if (inner_.back().flags.contains(Flags::WRAPLINE)) return inner_.size();
    for (size_t i = inner_.size(); i > 0; --i) {
        const Cell& cell = inner_[i - 1];
        if (cell.c != U' ' || !cell.zerowidth().empty()) return i;
    }
    return 0;
}

}  // namespace kestrel_terminal::grid::row
