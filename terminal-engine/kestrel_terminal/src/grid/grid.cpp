#include "kestrel_terminal/grid.hpp"

#include <algorithm>

namespace kestrel_terminal::grid {

Grid::Grid(size_t lines, size_t columns, size_t max_scroll_limit)
    : raw_(lines, columns), columns_(columns), lines_(lines), max_scroll_limit_(max_scroll_limit) {
    assert(lines > 0 && columns > 0);
}

Grid::Grid(Storage raw, size_t columns, size_t lines, size_t display_offset,
           size_t max_scroll_limit)
    : raw_(std::move(raw)),
      columns_(columns),
      lines_(lines),
      display_offset_(display_offset),
      max_scroll_limit_(max_scroll_limit) {
    raw_.pack_history();
}

Grid::Grid(const Grid& other)
    : cursor(other.cursor),
      saved_cursor(other.saved_cursor),
      raw_(other.raw_),
      columns_(other.columns_),
      lines_(other.lines_),
      display_offset_(other.display_offset_),
      max_scroll_limit_(other.max_scroll_limit_) {}

Grid& Grid::operator=(const Grid& other) {
    if (this != &other) {
        Eviction eviction = std::move(eviction_);
        *this = Grid(other);
        eviction_ = std::move(eviction);
    }
    return *this;
}

void Grid::scroll_display(Scroll scroll) {
    auto history = int64_t(history_size());
    auto offset = int64_t(display_offset_);
    switch (scroll.kind) {
        case Scroll::Kind::Delta:
            offset += scroll.delta;
            break;
        case Scroll::Kind::PageUp:
            offset += int64_t(lines_);
            break;
        case Scroll::Kind::PageDown:
            offset -= int64_t(lines_);
            break;
        case Scroll::Kind::Top:
            offset = history;
            break;
        case Scroll::Kind::Bottom:
            offset = 0;
            break;
    }
    display_offset_ = size_t(std::clamp<int64_t>(offset, 0, history));
}

void Grid::set_max_scroll_limit(size_t limit) {
    max_scroll_limit_ = limit;
    size_t history = history_size();
    if (history > limit) {
        evict_top(history - limit);
        raw_.shrink_lines(history - limit);
    }
    display_offset_ = std::min(display_offset_, history_size());
}

void Grid::evict_top(size_t count) {
    if (!eviction_) return;
    count = std::min(count, raw_.len());
    Line top = topmost_line();
    for (size_t i = 0; i < count; ++i) eviction_(raw_[top + Line(i)]);
}

void Grid::scroll_up(LineRange region, size_t positions) {
    if (region.end <= region.start) return;
    auto height = size_t(region.end - region.start);
    if (region.start != 0 && height <= positions) {
        reset_region(region);
        return;
    }
    positions = std::min(positions, height);
    if (positions == 0) return;

    if (region.start == 0) {
        size_t history = history_size();
        size_t overflow =
            history + positions > max_scroll_limit_ ? history + positions - max_scroll_limit_ : 0;
        // These rows leave the live window in the rotation below.
        evict_top(overflow);
    }
    if (display_offset_ != 0) {
        display_offset_ = std::min(display_offset_ + positions, max_scroll_limit_);
    }

    if (region.start == 0) {
        size_t history = history_size();
        size_t room = max_scroll_limit_ > history ? max_scroll_limit_ - history : 0;
        size_t grow = std::min(positions, room);
        if (grow > 0) raw_.initialize(grow, columns_);
        raw_.rotate(-ptrdiff_t(positions));
        // Lines below the region stay where they were.
        for (Line i = Line(lines_) - 1; i >= region.end; --i) raw_.swap(i, i - Line(positions));
    } else {
        for (Line i = region.start; i < region.end - Line(positions); ++i) {
            raw_.swap(i, i + Line(positions));
        }
    }
    if (region.start == 0 && raw_.compact()) pack_scrolled(region.end, positions);
    reset_region({region.end - Line(positions), region.end});

    // With a full history the oldest rows are the next to be recycled as new
    // bottom lines; they are long out of the cache, so start fetching them
    // now while the program writes the current line.
    if (region.start == 0 && history_size() >= max_scroll_limit_ && history_size() > 1) {
        raw_[topmost_line()].prefetch();
        raw_[topmost_line() + 1].prefetch();
    }
}

namespace {
// Unpacked copies of history rows, anywhere in the process, after which a
// grid that scrolls drops its own.
constexpr uint64_t SHED_AFTER = 4096;
}  // namespace

void Grid::pack_scrolled(Line region_end, size_t positions) {
    size_t count = std::min(positions, history_size());
    for (size_t k = 0; k < count; ++k) {
        Row& gone = raw_[-1 - Line(k)];
        Row& fresh = raw_[region_end - 1 - Line(k)];
        if (fresh.packed() && fresh.len() == gone.len()) {
            // `fresh` is reset right after: it takes the cells already blank.
            gone.pack_recycling(fresh, cursor.template_cell.bg);
        } else {
            gone.pack();
        }
    }
    uint64_t unpacks = Row::unpack_count();
    if (unpacks - unpacks_seen_ >= SHED_AFTER) {
        raw_.shed();
        unpacks_seen_ = unpacks;
    }
}

void Grid::scroll_down(LineRange region, size_t positions) {
    if (region.end <= region.start) return;
    auto height = size_t(region.end - region.start);
    if (height <= positions) {
        reset_region(region);
        return;
    }
    if (positions == 0) return;
    auto p = Line(positions);
    if (max_scroll_limit_ == 0 && raw_.len() == lines_) {
        // No history to keep in place, so rotate and then put back the lines
        // outside the region.
        for (Line i = region.end; i < Line(lines_); ++i) raw_.swap(i, i - p);
        raw_.rotate_down(positions);
        reset_region({0, p});
        for (Line i = region.start - 1; i >= 0; --i) raw_.swap(i, i + p);
    } else {
        for (Line i = region.end - 1; i >= region.start + p; --i) raw_.swap(i, i - p);
        reset_region({region.start, region.start + p});
    }
}

void Grid::reset_region(LineRange range) {
    Line start = std::max<Line>(range.start, 0);
    Line end = std::min<Line>(range.end, Line(lines_));
    for (Line line = start; line < end; ++line) raw_[line].reset(cursor.template_cell);
}

void Grid::clear_viewport() {
    Line last_used = -1;
    for (Line line = Line(lines_) - 1; line >= 0 && last_used < 0; --line) {
        const Row& row = raw_[line];
        for (const Cell& cell : row.cells()) {
            if (!cell.is_empty()) {
                last_used = line;
                break;
            }
        }
    }
    auto positions = size_t(last_used + 1);
    scroll_up({0, Line(lines_)}, positions);
    reset_region({0, Line(lines_ - positions)});
}

void Grid::clear_history() {
    raw_.shrink_lines(history_size());
    display_offset_ = 0;
}

void Grid::reset() {
    clear_history();
    cursor = Cursor();
    saved_cursor = Cursor();
    display_offset_ = 0;
    reset_region();
}

}  // namespace kestrel_terminal::grid
