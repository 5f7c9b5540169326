// Erasing, inserting and deleting characters and lines, the scrolling
// region and the alignment pattern.
//
// Erased cells are blank cells in the template's background. Characters
// move within a row by rotating cells in place; lines move through region
// scrolling, which swaps whole rows.
#include <algorithm>

#include "kestrel_terminal/term.hpp"
#include "term/log.hpp"

namespace kestrel_terminal::term {

using vetch::ansi::Color;
using vetch::ansi::LineEraseMode;
using vetch::ansi::NamedColor;
using vetch::ansi::ScreenEraseMode;

void Term::blank_cells(Line line, Column from, Column to) {
    if (from >= to) return;
    grid[line].blank(from, to, grid.cursor.template_cell.bg);
}

void Term::clear_line(LineEraseMode erase) {
    TERM_TRACE("Clearing line: {}", vetch::ansi::name(erase));
    const auto& cur = grid.cursor;
    Column from = 0;
    Column to = columns();
    switch (erase) {
        case LineEraseMode::Right:
            // Right after the last column was printed: the line is complete.
            if (cur.input_needs_wrap) return;
            from = cur.point.column;
            break;
        case LineEraseMode::Left:
            to = cur.point.column + 1;
            break;
        case LineEraseMode::All:
            break;
    }
    damage_cursor_line(from, to - 1);
    blank_cells(cur.point.line, from, to);
    drop_selection_over(cur.point.line, cur.point.line);
}

void Term::clear_screen(ScreenEraseMode erase) {
    TERM_TRACE("Clearing screen: {}", vetch::ansi::name(erase));
    const auto& cur = grid.cursor;
    Line line = cur.point.line;
    Line last = grid.bottommost_line();
    switch (erase) {
        case ScreenEraseMode::Below:
            blank_cells(line, cur.point.column, columns());
            if (line < last) grid.reset_region({line + 1, last + 1});
            drop_selection_over(line, last);
            break;
        case ScreenEraseMode::Above:
            if (line > 0) grid.reset_region({0, line});
            blank_cells(line, 0, std::min(cur.point.column + 1, columns()));
            drop_selection_over(0, line);
            break;
        case ScreenEraseMode::All:
            if (mode.contains(TermMode::ALT_SCREEN)) {
                grid.reset_region();
            } else {
                // The screen's content goes into the history.
                std::size_t old_offset = grid.display_offset();
                grid.clear_viewport();
                auto grew =
                    Line(grid.display_offset() - std::min(old_offset, grid.display_offset()));
                vi_mode_cursor.line =
                    std::clamp(vi_mode_cursor.line - grew, grid.topmost_line(), last);
            }
            selection.reset();
            break;
        case ScreenEraseMode::Saved:
            if (grid.history_size() > 0) {
                grid.clear_history();
                vi_mode_cursor.line = std::clamp(vi_mode_cursor.line, 0, last);
                if (selection &&
                    std::min(selection->start.point.line, selection->end.point.line) < 0) {
                    selection.reset();
                }
            }
            break;
    }
    damage_state.mark_fully_damaged();
}

void Term::erase_chars(std::size_t count) {
    const auto& p = grid.cursor.point;
    TERM_TRACE("Erasing chars: count={}, col={}", count, p.column);
    Column end = p.column + std::min(count, columns() - p.column);
    if (end == p.column) return;
    damage_cursor_line(p.column, end - 1);
    blank_cells(p.line, p.column, end);
}

void Term::insert_blank(std::size_t count) {
    const auto& p = grid.cursor.point;
    count = std::min(count, columns() - p.column);
    if (count == 0) return;
    damage_cursor_line(0, grid.last_column());
    auto cells = grid[p.line].cells_mut();
    std::rotate(cells.begin() + std::ptrdiff_t(p.column), cells.end() - std::ptrdiff_t(count),
                cells.end());
    blank_cells(p.line, p.column, p.column + count);
}

void Term::delete_chars(std::size_t count) {
    const auto& p = grid.cursor.point;
    count = std::min(count, columns() - p.column);
    if (count == 0) return;
    damage_cursor_line(0, grid.last_column());
    auto cells = grid[p.line].cells_mut();
    std::rotate(cells.begin() + std::ptrdiff_t(p.column),
                cells.begin() + std::ptrdiff_t(p.column + count), cells.end());
    blank_cells(p.line, columns() - count, columns());
}

void Term::insert_blank_lines(std::size_t count) {
    TERM_TRACE("Inserting blank {} lines", count);
    Line line = grid.cursor.point.line;
    if (line >= scroll_region.start && line < scroll_region.end) {
        scroll_down_relative(line, count);
    }
}

void Term::delete_lines(std::size_t count) {
    Line line = grid.cursor.point.line;
    count = std::min(count, screen_lines() - std::size_t(line));
    TERM_TRACE("Deleting {} lines", count);
    if (count > 0 && line >= scroll_region.start && line < scroll_region.end) {
        scroll_up_relative(line, count);
    }
}

void Term::scroll_up(std::size_t count) {
    scroll_up_relative(scroll_region.start, count);
}

void Term::scroll_down(std::size_t count) {
    scroll_down_relative(scroll_region.start, count);
}

void Term::set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom) {
    std::size_t lines = screen_lines();
    std::size_t bot = bottom.value_or(lines);
    // Clamped to the screen, a region must keep at least one line; a top
    // below the screen would leave none, which no scroll could use.
    std::size_t start = std::min(top == 0 ? 0 : top - 1, lines);
    std::size_t end = std::min(bot, lines);
    if (top >= bot || start >= end) {
        TERM_DEBUG("Invalid scrolling region: ({};{})", top, bot);
        return;
    }
    TERM_TRACE("Setting scrolling region: ({};{})", top == 0 ? 0 : top - 1, bot);
    scroll_region = {Line(start), Line(end)};
    go_to(0, 0);
}

void Term::decaln() {
    TERM_TRACE("Decalnning");
    Cell e;
    e.c = U'E';
    for (Line line = 0; line < Line(screen_lines()); ++line) {
        for (Cell& cell : grid[line].cells_mut()) cell = e;
    }
    damage_state.mark_fully_damaged();
}

}  // namespace kestrel_terminal::term
