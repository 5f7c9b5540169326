#include "kestrel_terminal/damage.hpp"

#include <algorithm>
#include <cassert>

namespace kestrel_terminal::term {

TermDamageIterator::TermDamageIterator(std::span<const LineDamage> records, size_t display_offset)
    : records_(records.first(records.size() - std::min(records.size(), display_offset))),
      display_offset_(display_offset) {}

std::optional<LineDamage> TermDamageIterator::next() {
    while (pos_ < records_.size()) {
        const LineDamage& record = records_[pos_++];
        if (record.is_damaged()) {
            return LineDamage{record.line + display_offset_, record.left, record.right};
        }
    }
    return std::nullopt;
}

TermDamageState::TermDamageState(size_t columns, size_t screen_lines) {
    resize(columns, screen_lines);
}

void TermDamageState::resize(size_t columns, size_t screen_lines) {
    lines.clear();
    lines.reserve(screen_lines);
    for (size_t i = 0; i < screen_lines; ++i) lines.push_back(LineDamage::undamaged(i, columns));
    last_cursor = {};
    full = true;
}

void TermDamageState::reset(size_t columns) {
    full = false;
    for (LineDamage& record : lines) {
        record.left = columns;
        record.right = 0;
    }
}

void TermDamageState::damage_point(Point point) {
    assert(point.line >= 0 && size_t(point.line) < lines.size());
    if (point.line < 0 || size_t(point.line) >= lines.size()) return;
    lines[size_t(point.line)].expand(point.column, point.column);
}

void TermDamageState::damage_line(size_t line, size_t left, size_t right) {
    assert(line < lines.size());
    if (line >= lines.size()) return;
    lines[line].expand(left, right);
}

void TermDamageState::scroll_up(size_t count, size_t columns) {
    size_t n = lines.size();
    assert(count <= n);
    count = std::min(count, n);
    if (count == 0) return;
    std::rotate(lines.begin(), lines.begin() + ptrdiff_t(count), lines.end());
    for (size_t i = 0; i < n; ++i) {
        lines[i].line = i;
        if (i + count >= n) {
            lines[i].left = 0;
            lines[i].right = columns == 0 ? 0 : columns - 1;
        }
    }
    last_cursor.line = std::max<int64_t>(int64_t(last_cursor.line) - int64_t(count), 0);
}

TermDamage TermDamageState::collect(Point cursor, bool insert_mode, size_t display_offset) {
    if (insert_mode) full = true;
    Point previous = last_cursor;
    last_cursor = cursor;
    if (full) return FullDamage{};
    // The previous cursor may lie off a screen that shrank since.
    bool previous_on_screen = previous.line >= 0 && size_t(previous.line) < lines.size();
    if (previous != cursor && previous_on_screen) damage_point(previous);
    damage_point(cursor);
    return TermDamageIterator(lines, display_offset);
}

}  // namespace kestrel_terminal::term
