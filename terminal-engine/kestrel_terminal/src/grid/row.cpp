#include "kestrel_terminal/grid/row.hpp"

#include <algorithm>
#include <iterator>

namespace kestrel_terminal::grid::row {

using term::cell::Flags;

void Row::reset(const Cell& template_cell) {
    marks = RowMarks();
    if (inner_.empty()) return;
    // A different background must reach every cell, not just the used ones.
    if (inner_.back().bg != template_cell.bg) occ_ = inner_.size();
    const Cell blank = Cell::blank(template_cell.bg);
    std::fill(inner_.begin(), inner_.begin() + ptrdiff_t(occ_), blank);
    occ_ = 0;
}

std::optional<std::vector<Cell>> Row::shrink(size_t columns) {
    if (inner_.size() <= columns) return std::nullopt;
    std::vector<Cell> cut(std::make_move_iterator(inner_.begin() + ptrdiff_t(columns)),
                          std::make_move_iterator(inner_.end()));
    inner_.resize(columns);
    while (!cut.empty() && cut.back().is_empty()) cut.pop_back();
    occ_ = std::min(occ_, columns);
    if (cut.empty()) return std::nullopt;
    return cut;
}

void Row::grow(size_t columns) {
    if (inner_.size() < columns) inner_.resize(columns);
}

std::vector<Cell> Row::front_split_off(size_t at) {
    at = std::min(at, inner_.size());
    std::vector<Cell> front(std::make_move_iterator(inner_.begin()),
                            std::make_move_iterator(inner_.begin() + ptrdiff_t(at)));
    inner_.erase(inner_.begin(), inner_.begin() + ptrdiff_t(at));
    occ_ = occ_ > at ? occ_ - at : 0;
    return front;
}

void Row::append(std::vector<Cell>& cells) {
    occ_ += cells.size();
    inner_.insert(inner_.end(), std::make_move_iterator(cells.begin()),
                  std::make_move_iterator(cells.end()));
    occ_ = std::min(occ_, inner_.size());
}

void Row::append_front(std::vector<Cell> cells) {
    occ_ += cells.size();
    cells.insert(cells.end(), std::make_move_iterator(inner_.begin()),
                 std::make_move_iterator(inner_.end()));
    inner_ = std::move(cells);
}

void Row::truncate(size_t columns) {
    if (inner_.size() > columns) inner_.resize(columns);
    occ_ = std::min(occ_, inner_.size());
}

bool Row::is_clear() const {
    return std::all_of(inner_.begin(), inner_.end(), [](const Cell& c) { return c.is_empty(); });
}

size_t Row::line_length() const {
    if (inner_.empty()) return 0;
    if (inner_.back().flags.contains(Flags::WRAPLINE)) return inner_.size();
    for (size_t i = inner_.size(); i > 0; --i) {
        const Cell& cell = inner_[i - 1];
        if (cell.c != U' ' || !cell.zerowidth().empty()) return i;
    }
    return 0;
}

}  // namespace kestrel_terminal::grid::row
