#include "kestrel_terminal/grid/storage.hpp"

#include <algorithm>

namespace kestrel_terminal::grid::storage {

Storage::Storage(size_t visible_lines, size_t columns)
    : inner_(visible_lines, Row(columns)), visible_lines_(visible_lines), len_(visible_lines) {}

Storage::Storage(std::vector<Row> inner, size_t zero, size_t visible_lines, size_t len)
    : inner_(std::move(inner)), zero_(zero), visible_lines_(visible_lines), len_(len) {
    assert(visible_lines_ <= len_ && len_ <= inner_.size() && zero_ < inner_.size());
}

void Storage::initialize(size_t additional, size_t columns) {
    if (len_ + additional > inner_.size()) {
        rezero();
        size_t grow = std::max(additional, MAX_CACHE_SIZE);
        inner_.reserve(inner_.size() + grow);
        for (size_t i = 0; i < grow; ++i) {
            inner_.push_back(compact_ ? Row::packed_blank(columns) : Row(columns));
        }
    }
    len_ += additional;
}

void Storage::set_compact(bool compact) {
    compact_ = compact;
    if (compact_) return;
    for (Row& row : inner_) row.unpack();
}

void Storage::pack_history() {
    if (!compact_) return;
    const size_t n = inner_.size();
    for (size_t k = visible_lines_; k < n; ++k) {
        size_t index = zero_ + k;
        inner_[index >= n ? index - n : index].pack();
    }
}

void Storage::shed() {
    for (const Row& row : inner_) row.shed();
}

void Storage::rotate(ptrdiff_t count) {
    auto n = ptrdiff_t(inner_.size());
    if (n == 0) return;
    // Scrolling rotates by a line or a few: spare it the divisions.
    if (count <= -n || count >= n) count %= n;
    ptrdiff_t z = ptrdiff_t(zero_) + count;
    if (z < 0) z += n;
    if (z >= n) z -= n;
    zero_ = size_t(z);
}

void Storage::swap(Line a, Line b) {
    std::swap(inner_[compute_index(a)], inner_[compute_index(b)]);
}

void Storage::shrink_lines(size_t count) {
    len_ -= std::min(count, len_);
    if (inner_.size() > len_ + MAX_CACHE_SIZE) truncate();
}

void Storage::grow_visible_lines(size_t next) {
    size_t columns = inner_[compute_index(0)].len();
    initialize(next - visible_lines_, columns);
    visible_lines_ = next;
}

void Storage::shrink_visible_lines(size_t next) {
    shrink_lines(visible_lines_ - next);
    visible_lines_ = next;
}

void Storage::rezero() {
    if (zero_ == 0) return;
    std::rotate(inner_.begin(), inner_.begin() + ptrdiff_t(zero_), inner_.end());
    zero_ = 0;
}

void Storage::truncate() {
    rezero();
    inner_.erase(inner_.begin() + ptrdiff_t(len_), inner_.end());
}

std::vector<Row> Storage::take_all() {
    truncate();
    std::vector<Row> rows = std::move(inner_);
    inner_.clear();
    zero_ = 0;
    len_ = 0;
    return rows;
}

void Storage::replace_inner(std::vector<Row> rows) {
    len_ = rows.size();
    inner_ = std::move(rows);
    zero_ = 0;
}

}  // namespace kestrel_terminal::grid::storage
