// Resizing a grid: lines first, then columns.
//
// Column changes with reflow walk every live row from the oldest history
// line down to the bottom screen line. The screen is the bottom `lines` rows
// of the result, so a row added or dropped above the cursor leaves the
// cursor's line (counted from the top) unchanged while one below it moves
// the cursor. Cells move by splitting and appending cell arrays; trailing
// blank cells of a split-off part are dropped so padding never travels.
#include <algorithm>

#include "kestrel_terminal/grid.hpp"

namespace kestrel_terminal::grid {

using term::cell::Flags;

namespace {

Cell leading_spacer() {
    Cell cell;
    cell.flags = Flags::LEADING_WIDE_CHAR_SPACER;
    return cell;
}

// The cursor's row as an index in ring order (0 = bottom screen line).
int64_t cursor_row(const Cursor& cursor, size_t lines) {
    return int64_t(lines) - int64_t(cursor.point.line) - 1;
}

void clamp_to_screen(Cursor& cursor, size_t lines, size_t columns) {
    if (cursor.point.line < 0) cursor.point = {};
    if (cursor.point.line > Line(lines) - 1) {
        cursor.point = {Line(lines) - 1, columns - 1};
    }
    cursor.point.column = std::min(cursor.point.column, columns - 1);
}

// A stretch of a row being rewrapped: cells [from, to) become one row.
struct Piece {
    size_t from, to, occ;
    bool wraps;
};

// Cells of packed history rows, decoded into storage reused row after row.
struct Scratch {
    std::vector<Cell> cells;
    std::vector<Cell> more;
    std::vector<Piece> pieces;
};

// Rewraps a packed history row to `target` columns straight into packed
// rows, as the cell path in `shrink_columns` does: `buffered`, the wrapped
// tail of the row above, goes in front, and the row's own wrapped tail is
// left there for the row below. Gives false, having done nothing, when the
// row needs the cell path: a wide character at the edge, or a cut-off tail
// ending in a spacer.
// Each row added moves the cursor up when the row is below it.
bool split_packed(const Row& row, std::vector<Cell>& buffered, size_t target, size_t index,
                  size_t& display_offset, Line* cursor_line, std::vector<Row>& out,
                  Scratch& scratch) {
    std::vector<Cell>& cells = scratch.cells;
    row.read_into(cells);
    if (!buffered.empty()) cells.insert(cells.begin(), buffered.begin(), buffered.end());
    std::vector<Piece>& pieces = scratch.pieces;
    pieces.clear();
    size_t from = 0;
    size_t to = cells.size();
    size_t occ = row.occ() + buffered.size();
    size_t carried = 0;  // cells left at the end for the row below
    while (true) {
        if (to - from <= target) {
            pieces.push_back({from, to, occ, false});
            break;
        }
        size_t cut_end = to;
        while (cut_end > from + target && cells[cut_end - 1].is_empty()) --cut_end;
        if (cut_end == from + target) {
            pieces.push_back({from, cut_end, std::min(occ, target), false});
            break;
        }
        if (target >= 2 && cells[from + target - 1].flags.contains(Flags::WIDE_CHAR)) return false;
        const Flags& last = cells[cut_end - 1].flags;
        if (last.contains(Flags::LEADING_WIDE_CHAR_SPACER)) return false;
        pieces.push_back({from, from + target, target, true});
        from += target;
        if (last.contains(Flags::WRAPLINE) && index >= 1 && cut_end - from < target) {
            carried = cut_end - from;
            break;
        }
        to = cut_end;
        occ = to - from;
    }

    for (size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        std::span<const Cell> span(cells.data() + piece.from, piece.to - piece.from);
        // Rows split off are never narrower than the screen.
        if (piece.wraps || (k > 0 && span.size() < target)) {
            scratch.more.assign(span.begin(), span.end());
            if (piece.wraps) scratch.more.back().flags.insert(Flags::WRAPLINE);
            if (scratch.more.size() < target) scratch.more.resize(target);
            span = scratch.more;
        }
        out.push_back(Row::packed_from(span, piece.occ, k == 0 ? row.marks : RowMarks()));
        if (k == 0) continue;
        if (cursor_line) *cursor_line = std::max<Line>(*cursor_line - 1, 0);
        if (index < display_offset) display_offset += 1;
    }
    buffered.assign(cells.begin() + ptrdiff_t(from), cells.begin() + ptrdiff_t(from + carried));
    if (carried > 0) buffered.back().flags.remove(Flags::WRAPLINE);
    return true;
}

// Pulls the front of packed history row `row` up into the wrapped packed
// row `last` before it, as the cell path in `grow_columns` does. Gives what
// is left of `row`, or nothing when that is clear.
std::optional<Row> join_packed(Row& last, const Row& row, size_t target, Scratch& scratch) {
    std::vector<Cell>& joined = scratch.cells;
    std::vector<Cell>& next = scratch.more;
    last.read_into(joined);
    row.read_into(next);
    joined.back().flags.remove(Flags::WRAPLINE);
    if (joined.back().flags.contains(Flags::LEADING_WIDE_CHAR_SPACER)) joined.pop_back();

    size_t n = std::min(next.size(), target - joined.size());
    // A wide character that does not fit whole stays, a spacer holding its
    // place.
    size_t taken = n > 0 && next[n - 1].flags.contains(Flags::WIDE_CHAR) ? n - 1 : n;
    joined.insert(joined.end(), next.begin(), next.begin() + ptrdiff_t(taken));
    if (taken < n) joined.push_back(leading_spacer());

    bool clear = std::all_of(next.begin() + ptrdiff_t(taken), next.end(),
                             [](const Cell& cell) { return cell.is_empty(); });
    if (!clear) joined.back().flags.insert(Flags::WRAPLINE);
    last = Row::packed_from(joined, joined.size(), last.marks);
    if (clear) return std::nullopt;
    size_t occ = row.occ() > taken ? row.occ() - taken : 0;
    return Row::packed_from(std::span<const Cell>(next).subspan(taken), occ, row.marks);
}

}  // namespace

void Grid::resize(bool reflow, size_t lines, size_t columns) {
    assert(lines > 0 && columns > 0);
    // Rows made or reset while resizing are made of default cells.
    Cell template_cell = std::exchange(cursor.template_cell, Cell());

    if (lines < lines_) {
        shrink_lines(reflow, lines);
    } else if (lines > lines_) {
        grow_lines(reflow, lines);
    }
    if (columns < columns_) {
        shrink_columns(reflow, columns);
    } else if (columns > columns_) {
        grow_columns(reflow, columns);
    }

    cursor.template_cell = std::move(template_cell);
    raw_.pack_history();
    clamp_to_screen(cursor, lines_, columns_);
    clamp_to_screen(saved_cursor, lines_, columns_);
}

void Grid::shrink_lines(bool, size_t target) {
    int64_t required = int64_t(cursor.point.line) + 1 - int64_t(target);
    if (required > 0) {
        scroll_up({0, Line(lines_)}, size_t(required));
        cursor.point.line = std::min(cursor.point.line, Line(target) - 1);
    }
    saved_cursor.point.line = std::min(saved_cursor.point.line, Line(target) - 1);
    raw_.rotate(ptrdiff_t(lines_ - target));
    raw_.shrink_visible_lines(target);
    lines_ = target;
}

void Grid::grow_lines(bool, size_t target) {
    size_t added = target - lines_;
    raw_.grow_visible_lines(target);
    lines_ = target;

    // Pull history down first; only when it runs out do blank lines appear
    // at the bottom. None of this evicts anything.
    size_t from_history = std::min(history_size(), added);
    if (from_history < added) {
        Eviction eviction = std::move(eviction_);
        eviction_ = nullptr;
        scroll_up({0, Line(target)}, added - from_history);
        eviction_ = std::move(eviction);
    }
    saved_cursor.point.line += Line(from_history);
    cursor.point.line += Line(from_history);
    display_offset_ = display_offset_ > added ? display_offset_ - added : 0;

    // The rows made live above the oldest history line are not history.
    size_t surplus = std::min(history_size(), added);
    raw_.shrink_lines(surplus);
    if (surplus != 0) display_offset_ = std::min(display_offset_, history_size());
}

void Grid::shrink_columns(bool reflow, size_t target) {
    columns_ = target;
    if (reflow && cursor.input_needs_wrap) {
        // Let the reflow place the pending wrap.
        cursor.input_needs_wrap = false;
        cursor.point.column += 1;
    }

    std::vector<Row> rows = raw_.take_all();
    std::vector<Row> out;  // top to bottom
    out.reserve(rows.size());
    std::vector<Cell> buffered;
    Scratch scratch;

    for (size_t index = rows.size(); index-- > 0;) {
        auto i = int64_t(index);
        Row row = std::move(rows[index]);
        const int64_t c = cursor_row(cursor, lines_);
        if (row.packed() && i != c) {
            // Nothing but empty cells cut off: only the width changes.
            if (buffered.empty() && row.resize_packed(target)) {
                out.push_back(std::move(row));
                continue;
            }
            if (reflow && split_packed(row, buffered, target, index, display_offset_,
                                       i < c ? &cursor.point.line : nullptr, out, scratch)) {
                continue;
            }
        }
        if (!buffered.empty()) {
            if (i == cursor_row(cursor, lines_)) cursor.point.column += buffered.size();
            row.append_front(std::move(buffered));
            buffered.clear();
        }

        while (true) {
            std::optional<std::vector<Cell>> split = row.shrink(target);
            std::vector<Cell> wrapped;
            if (!reflow || !split) {
                bool cursor_beyond =
                    reflow && i == cursor_row(cursor, lines_) && cursor.point.column > target;
                if (!cursor_beyond) {
                    out.push_back(std::move(row));
                    break;
                }
            } else {
                wrapped = std::move(*split);
            }

            // A wide character never straddles the edge: it moves whole. In a
            // single column it can never fit, and moving it would loop forever.
            if (target >= 2 && row.len() >= target &&
                row[target - 1].flags.contains(Flags::WIDE_CHAR)) {
                Cell& edge = row.cell_mut(target - 1);
                wrapped.insert(wrapped.begin(), std::exchange(edge, leading_spacer()));
            }

            if (!wrapped.empty() &&
                wrapped.back().flags.contains(Flags::LEADING_WIDE_CHAR_SPACER)) {
                if (wrapped.size() == 1) {
                    row.cell_mut(target - 1).flags.insert(Flags::WRAPLINE);
                    out.push_back(std::move(row));
                    break;
                }
                wrapped[wrapped.size() - 2].flags.insert(Flags::WRAPLINE);
                wrapped.pop_back();
            }

            row.last_mut().flags.insert(Flags::WRAPLINE);
            out.push_back(std::move(row));

            // A wrapped tail that continued onto the next row joins it.
            if (!wrapped.empty() && wrapped.back().flags.contains(Flags::WRAPLINE) && i >= 1 &&
                wrapped.size() < target) {
                wrapped.back().flags.remove(Flags::WRAPLINE);
                buffered = std::move(wrapped);
                break;
            }

            int64_t c = cursor_row(cursor, lines_);
            if ((i == c && cursor.point.column < target) || i < c) {
                cursor.point.line = std::max<Line>(cursor.point.line - 1, 0);
            }
            if (i == c && cursor.point.column >= target) cursor.point.column -= target;

            size_t occ = wrapped.size();
            if (wrapped.size() < target) wrapped.resize(target);
            row = Row(std::move(wrapped), occ, RowMarks());
            if (index < display_offset_) display_offset_ += 1;
        }
    }

    std::reverse(out.begin(), out.end());
    size_t keep = max_scroll_limit_ + lines_;
    if (out.size() > keep) {
        if (eviction_) {
            for (size_t k = out.size(); k-- > keep;) eviction_(out[k]);
        }
        out.erase(out.begin() + ptrdiff_t(keep), out.end());
    }
    raw_.replace_inner(std::move(out));
    display_offset_ = std::min(display_offset_, history_size());

    if (!reflow) {
        cursor.point.column = std::min(cursor.point.column, target - 1);
    } else if (cursor.point.column == target &&
               !raw_[cursor.point.line][target - 1].flags.contains(Flags::WRAPLINE)) {
        cursor.input_needs_wrap = true;
        cursor.point.column = target - 1;
    } else {
        clamp_to_screen(cursor, lines_, target);
    }
    saved_cursor.point.column = std::min(saved_cursor.point.column, target - 1);
}

void Grid::grow_columns(bool reflow, size_t target) {
    columns_ = target;
    auto needs_reflow = [&](const Row& row) {
        return reflow && row.len() > 0 && row.len() < target && row.wraps();
    };
    if (reflow && cursor.input_needs_wrap) {
        cursor.input_needs_wrap = false;
        cursor.point.column += 1;
    }

    std::vector<Row> rows = raw_.take_all();
    std::vector<Row> reversed;  // top to bottom
    reversed.reserve(rows.size());
    int64_t line_delta = 0;
    Scratch scratch;

    for (size_t index = rows.size(); index-- > 0;) {
        auto i = int64_t(index);
        Row row = std::move(rows[index]);
        if (reversed.empty() || !needs_reflow(reversed.back())) {
            reversed.push_back(std::move(row));
            continue;
        }
        Row& last = reversed.back();
        if (last.packed() && row.packed() && i != cursor_row(cursor, lines_)) {
            std::optional<Row> rest = join_packed(last, row, target, scratch);
            if (rest) {
                reversed.push_back(std::move(*rest));
            } else {
                if (index < display_offset_) display_offset_ -= 1;
                if (i < cursor_row(cursor, lines_)) cursor.point.line += 1;
            }
            continue;
        }
        last.last_mut().flags.remove(Flags::WRAPLINE);
        if (last[last.len() - 1].flags.contains(Flags::LEADING_WIDE_CHAR_SPACER)) {
            last.truncate(last.len() - 1);
        }

        size_t room = target - last.len();
        size_t n = std::min(row.len(), room);
        std::vector<Cell> moved;
        if (n > 0 && row[n - 1].flags.contains(Flags::WIDE_CHAR)) {
            room -= 1;
            moved = row.front_split_off(n - 1);
            moved.push_back(leading_spacer());
        } else {
            moved = row.front_split_off(n);
        }
        last.append(moved);

        int64_t c = cursor_row(cursor, lines_);
        if (i == c && reflow) {
            // Where the cursor's cell went, `room` cells back.
            auto col = int64_t(cursor.point.column);
            auto cols = int64_t(target);
            auto r = int64_t(room);
            int64_t line_changes = std::max<int64_t>((r + cols - 1 - col) / cols, 0);
            Point moved_to{Line(cursor.point.line - line_changes),
                           Column((cols + col - r % cols) % cols)};
            if (moved_to.line < 0) moved_to = {};
            if (moved_to.line > Line(lines_) - 1) moved_to = {Line(lines_) - 1, target - 1};
            if (moved_to.column == 0 && moved_to.line > 0 && row.is_clear()) {
                cursor.input_needs_wrap = true;
                moved_to = {moved_to.line - 1, target - 1};
            }
            cursor.point.column = moved_to.column;
            int64_t delta = int64_t(cursor.point.line) - moved_to.line;
            if (delta != 0 && row.is_clear()) continue;
            line_delta += delta;
        } else if (row.is_clear()) {
            if (index < display_offset_) display_offset_ -= 1;
            if (i < c) cursor.point.line += 1;
            continue;
        }

        reversed.back().last_mut().flags.insert(Flags::WRAPLINE);
        reversed.push_back(std::move(row));
    }

    if (reversed.size() < lines_) {
        size_t shortfall = lines_ - reversed.size();
        cursor.point.line = Line(std::max<int64_t>(cursor.point.line - int64_t(shortfall), 0));
        while (reversed.size() < lines_) reversed.emplace_back(target);
    }

    if (line_delta != 0) {
        int64_t c = cursor_row(cursor, lines_);
        int64_t available = std::min<int64_t>(c, int64_t(reversed.size() - lines_));
        int64_t overflow = std::max<int64_t>(line_delta - available, 0);
        // Rows below the cursor, not history: nothing is evicted.
        int64_t drop = std::max<int64_t>(line_delta - overflow, 0);
        reversed.erase(reversed.end() - drop, reversed.end());
        cursor.point.line = Line(std::max<int64_t>(cursor.point.line - overflow, 0));
    }

    std::reverse(reversed.begin(), reversed.end());
    for (Row& row : reversed) {
        if (row.len() < target && !row.resize_packed(target)) row.grow(target);
    }
    raw_.replace_inner(std::move(reversed));
    display_offset_ = std::min(display_offset_, history_size());
}

}  // namespace kestrel_terminal::grid
