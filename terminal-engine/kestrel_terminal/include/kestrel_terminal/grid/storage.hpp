// The ring of rows behind a grid.
//
// `inner` holds every row, live and spare. Index `zero` is the bottom screen
// line and indexes grow upward through the screen into history, wrapping at
// the end of `inner`; the `len` rows from `zero` are live (screen plus
// history) and the rest are spare rows kept for reuse. Scrolling the whole
// screen only moves `zero`: no row or cell is moved or copied.
//
// A compact ring (the default) keeps its history and spare rows packed;
// the grid packs each row as it scrolls off the screen. A ring that is not
// compact keeps every row full, for comparing the two.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

#include "kestrel_terminal/grid/row.hpp"
#include "kestrel_terminal/point.hpp"

namespace kestrel_terminal::grid::storage {

// Spare rows beyond len + this are freed; growth adds at least this many.
inline constexpr size_t MAX_CACHE_SIZE = 1000;

class Storage {
public:
    Storage(size_t visible_lines, size_t columns);
    // A ring as stored elsewhere (a checkpoint), already checked:
    // visible_lines <= len <= inner.size(), zero < inner.size().
    Storage(std::vector<Row> inner, size_t zero, size_t visible_lines, size_t len);

    size_t len() const { return len_; }
    size_t visible_lines() const { return visible_lines_; }
    size_t zero() const { return zero_; }
    // All rows in storage order, spare ones included.
    const std::vector<Row>& raw() const { return inner_; }
    // Rows in storage order for repairs that keep the ring's shape.
    std::vector<Row>& raw_mut() { return inner_; }

    Row& operator[](Line line) { return inner_[compute_index(line)]; }
    const Row& operator[](Line line) const { return inner_[compute_index(line)]; }

    bool compact() const { return compact_; }
    // Turning compaction off unpacks every row for good.
    void set_compact(bool compact);
    // Packs every row off the screen: history and spare rows.
    void pack_history();
    // Drops the cells that reading unpacked beside packed rows.
    void shed();

    // Makes `additional` more rows live above the oldest, growing the ring
    // (rows of `columns` cells) when it has too few spare rows.
    void initialize(size_t additional, size_t columns);
    // Moves `zero` by `count`: negative moves the content up (top screen
    // lines become the newest history), positive moves it down.
    void rotate(ptrdiff_t count);
    void rotate_down(size_t count) { rotate(ptrdiff_t(count)); }
    void swap(Line a, Line b);
    void shrink_lines(size_t count);
    void grow_visible_lines(size_t next);
    void shrink_visible_lines(size_t next);
    // Rotates `inner` so that `zero` is 0.
    void rezero();
    // Drops the spare rows.
    void truncate();
    // Gives every live row, bottom screen line first, leaving the ring empty.
    std::vector<Row> take_all();
    void replace_inner(std::vector<Row> rows);

    // Equal rows and ring shape; whether rows are packed does not count.
    friend bool operator==(const Storage& a, const Storage& b) {
        return a.inner_ == b.inner_ && a.zero_ == b.zero_ && a.visible_lines_ == b.visible_lines_ &&
               a.len_ == b.len_;
    }

private:
    size_t compute_index(Line line) const {
        assert(line < Line(visible_lines_) && int64_t(line) >= -int64_t(len_ - visible_lines_));
        size_t n = inner_.size();
        size_t offset = size_t(int64_t(visible_lines_) - 1 - int64_t(line));
        size_t index = zero_ + offset;
        return index >= n ? index - n : index;
    }

    std::vector<Row> inner_;
    size_t zero_ = 0;
    size_t visible_lines_ = 0;
    size_t len_ = 0;
    bool compact_ = true;
};

}  // namespace kestrel_terminal::grid::storage

namespace kestrel_terminal::grid {
using storage::Storage;
}  // namespace kestrel_terminal::grid
