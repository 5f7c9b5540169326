// Selections: emptiness, rotation with scrolled text, and ranges of cells,
// widened to words (semantic) or wrapped lines (lines) where asked.
#include "kestrel_terminal/selection.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace kestrel_terminal::selection {

using grid::Grid;
using term::cell::Flags;

namespace {

bool is_spacer(const grid::Cell& cell) {
    return cell.flags.intersects(Flags::WIDE_CHAR_SPACER | Flags::LEADING_WIDE_CHAR_SPACER);
}

// The separators as characters; a byte that starts no complete UTF-8
// sequence stands for itself.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<uint8_t>(text[i]);
        std::size_t n = (b & 0xE0) == 0xC0   ? 1
                        : (b & 0xF0) == 0xE0 ? 2
                        : (b & 0xF8) == 0xF0 ? 3
                                             : 0;
        if (i + n >= text.size()) n = 0;
        char32_t c = n == 0 ? b : char32_t(b & (0x3F >> n));
        for (std::size_t k = 1; k <= n; ++k) {
            c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += n + 1;
    }
    return out;
}

Point clamp_point(Point p, const Grid& grid) {
    if (p.line < grid.topmost_line()) return {grid.topmost_line(), 0};
    if (p.line > grid.bottommost_line()) return {grid.bottommost_line(), grid.last_column()};
    p.column = std::min(p.column, grid.last_column());
    return p;
}

// Cell-by-cell walks over the grid, in reading order. They give false at
// the grid's ends.
bool step_left(const Grid& grid, Point& p) {
    if (p.column > 0) {
        --p.column;
        return true;
    }
    if (p.line <= grid.topmost_line()) return false;
    p = {p.line - 1, grid.last_column()};
    return true;
}

bool step_right(const Grid& grid, Point& p) {
    if (p.column < grid.last_column()) {
        ++p.column;
        return true;
    }
    if (p.line >= grid.bottommost_line()) return false;
    p = {p.line + 1, 0};
    return true;
}

bool wraps(const Grid& grid, Line line) {
    return grid[Point{line, grid.last_column()}].flags.contains(Flags::WRAPLINE);
}

std::optional<Point> bracket_partner(const Grid& grid, Point at) {
    static constexpr std::pair<char32_t, char32_t> PAIRS[] = {
        {U'(', U')'}, {U'[', U']'}, {U'{', U'}'}, {U'<', U'>'}};
    char32_t c = grid[at].c;
    for (auto [open, close] : PAIRS) {
        if (c != open && c != close) continue;
        bool forward = c == open;
        char32_t partner = forward ? close : open;
        int depth = 0;
        Point p = at;
        while (forward ? step_right(grid, p) : step_left(grid, p)) {
            char32_t here = grid[p].c;
            if (here == c) {
                ++depth;
            } else if (here == partner) {
                if (depth == 0) return p;
                --depth;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

SelectionRange semantic_range(const Grid& grid, Point s, Point e, std::string_view separators) {
    if (s == e) {
        if (auto partner = bracket_partner(grid, s)) {
            return SelectionRange(std::min(s, *partner), std::max(s, *partner), false);
        }
    }
    std::u32string seps = decode_utf8(separators);
    auto is_separator = [&](const grid::Cell& cell) {
        return !is_spacer(cell) && seps.find(cell.c) != std::u32string::npos;
    };

    // Start: left until a separator, crossing only wrapped line ends.
    Point start = s;
    for (Point p = s;;) {
        Point prev = p;
        if (p.column == 0 && (p.line <= grid.topmost_line() || !wraps(grid, p.line - 1))) break;
        step_left(grid, p);
        if (is_separator(grid[p])) {
            start = prev;
            while (start < s && is_spacer(grid[start])) step_right(grid, start);
            break;
        }
        start = p;
    }

    // End: right until a separator, crossing only wrapped line ends.
    Point end = e;
    for (Point p = e;;) {
        Point prev = p;
        if (p.column == grid.last_column() && !wraps(grid, p.line)) break;
        if (!step_right(grid, p)) break;
        if (is_separator(grid[p])) {
            end = prev;
            break;
        }
        end = p;
    }
    return SelectionRange(start, end, false);
}

SelectionRange lines_range(const Grid& grid, Point s, Point e) {
    Line top = s.line;
    while (top > grid.topmost_line() && wraps(grid, top - 1)) --top;
    Line bottom = e.line;
    while (bottom < grid.bottommost_line() && wraps(grid, bottom)) ++bottom;
    return SelectionRange({top, 0}, {bottom, grid.last_column()}, false);
}

}  // namespace

// ------------------------------------------------------------------ range

SelectionRange::SelectionRange(Point s, Point e, bool block) : start(s), end(e), is_block(block) {}

bool SelectionRange::contains(Point p) const {
    return p.line >= start.line && p.line <= end.line &&
           (p.column >= start.column || (!is_block && p.line > start.line)) &&
           (p.column <= end.column || (!is_block && p.line < end.line));
}

bool SelectionRange::contains_cell(Point p, const grid::Cell& cell, Point cursor,
                                   vetch::ansi::CursorShape cursor_shape) const {
    if (cursor_shape == vetch::ansi::CursorShape::Block && cursor == p) {
        bool corner = p == start || p == end ||
                      (is_block && ((p.line == start.line && p.column == end.column) ||
                                    (p.line == end.line && p.column == start.column)));
        if (corner) return false;
    }
    if (contains(p)) return true;
    return cell.flags.contains(Flags::WIDE_CHAR) && contains(Point{p.line, p.column + 1});
}

// -------------------------------------------------------------- selection

Selection::Selection(SelectionType type, Point location, Side side)
    : ty(type), start{location, side}, end{location, side} {}

void Selection::update(Point point, Side side) {
    end = Anchor{point, side};
}

bool Selection::is_empty() const {
    switch (ty) {
        case SelectionType::Semantic:
        case SelectionType::Lines:
            return false;
        case SelectionType::Simple: {
            const Anchor& a = start.point <= end.point ? start : end;
            const Anchor& b = start.point <= end.point ? end : start;
            return a == b || (a.point.line == b.point.line && a.side == Side::Right &&
                              b.side == Side::Left && b.point.column == a.point.column + 1);
        }
        case SelectionType::Block: {
            Column s = start.point.column;
            Column e = end.point.column;
            return (s == e && start.side == end.side) ||
                   (e == s + 1 && start.side == Side::Right && end.side == Side::Left) ||
                   (s == e + 1 && start.side == Side::Left && end.side == Side::Right);
        }
    }
    return false;
}

void Selection::include_all() {
    Point s = start.point;
    Point e = end.point;
    bool reversed = ty == SelectionType::Block
                        ? (s.column > e.column || (s.column == e.column && s.line > e.line))
                        : s > e;
    start.side = reversed ? Side::Right : Side::Left;
    end.side = reversed ? Side::Left : Side::Right;
}

bool Selection::intersects_range(Line first, Line last) const {
    Line lo = std::min(start.point.line, end.point.line);
    Line hi = std::max(start.point.line, end.point.line);
    return lo <= last && hi >= first;
}

bool Selection::rotate(Line bottommost, Column last_column, grid::LineRange range, int32_t delta) {
    Anchor* first = &start;
    Anchor* second = &end;
    if (first->point > second->point) std::swap(first, second);
    bool block = ty == SelectionType::Block;
    auto inside = [&](Line line) {
        return line < range.end && (line >= range.start || range.start == 0);
    };
    auto moved = [&](Line line) {
        return Line(std::min<int64_t>(int64_t(line) - delta, bottommost));
    };

    if (inside(first->point.line)) {
        first->point.line = moved(first->point.line);
        if (first->point.line >= range.end && second->point.line < range.end) return false;
        if (range.start != 0 && first->point.line < range.start) {
            first->point.line = range.start;
            if (!block) {
                first->point.column = 0;
                first->side = Side::Left;
            }
        }
    }
    if (inside(second->point.line)) {
        second->point.line = moved(second->point.line);
        if (second->point.line < first->point.line) return false;
        if (second->point.line >= range.end) {
            second->point.line = range.end - 1;
            if (!block) {
                second->point.column = last_column;
                second->side = Side::Right;
            }
        }
    }
    return true;
}

std::optional<SelectionRange> Selection::to_range(const Grid& grid,
                                                  std::string_view word_separators) const {
    Anchor s = start;
    Anchor e = end;
    if (s.point > e.point) std::swap(s, e);
    if (e.point.line < grid.topmost_line()) return std::nullopt;
    s.point = clamp_point(s.point, grid);
    e.point = clamp_point(e.point, grid);
    switch (ty) {
        case SelectionType::Simple:
            return range_simple(s, e, grid.columns());
        case SelectionType::Block:
            return range_block(s, e);
        case SelectionType::Semantic:
            return semantic_range(grid, s.point, e.point, word_separators);
        case SelectionType::Lines:
            return lines_range(grid, s.point, e.point);
    }
    return std::nullopt;
}

std::optional<SelectionRange> Selection::range_simple(Anchor s, Anchor e,
                                                      std::size_t columns) const {
    if (is_empty()) return std::nullopt;
    if (e.side == Side::Left && s.point != e.point) {
        if (e.point.column == 0) {
            e.point = {e.point.line - 1, columns - 1};
        } else {
            e.point.column -= 1;
        }
    }
    if (s.side == Side::Right && s.point != e.point) {
        s.point.column += 1;
        if (s.point.column == columns) s.point = {s.point.line + 1, 0};
    }
    if (s.point > e.point) return std::nullopt;
    return SelectionRange(s.point, e.point, false);
}

std::optional<SelectionRange> Selection::range_block(Anchor s, Anchor e) const {
    if (is_empty()) return std::nullopt;
    if (s.point.column > e.point.column) {
        std::swap(s.point.column, e.point.column);
        std::swap(s.side, e.side);
    }
    if (e.side == Side::Left && s.point != e.point && e.point.column > 0) e.point.column -= 1;
    if (s.side == Side::Right && s.point != e.point) s.point.column += 1;
    if (s.point.line > e.point.line) return std::nullopt;
    return SelectionRange(s.point, e.point, true);
}

}  // namespace kestrel_terminal::selection
