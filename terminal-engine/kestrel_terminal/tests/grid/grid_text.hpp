// Small helpers that write text into a grid and read it back, so grid tests
// read as pictures of the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel_terminal/char_width.hpp"
#include "kestrel_terminal/grid.hpp"

namespace kestrel_terminal::grid::testing {

using term::cell::Flags;

// Writes `text` at `line` from column 0 as a terminal would: wide characters
// take a cell and a spacer; with `wraps` the last cell is marked as
// continuing on the next line.
inline void put_line(Grid& grid, Line line, std::u32string_view text, bool wraps = false) {
    Row& row = grid[line];
    Column col = 0;
    for (char32_t c : text) {
        int width = char_width(c);
        Cell& cell = row.cell_mut(col);
        cell.c = c;
        if (width == 2) {
            cell.flags.insert(Flags::WIDE_CHAR);
            row.cell_mut(col + 1).flags.insert(Flags::WIDE_CHAR_SPACER);
        }
        col += size_t(width);
    }
    if (wraps) row.last_mut().flags.insert(Flags::WRAPLINE);
}

inline std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// A row's text with trailing spaces cut; spacer cells are skipped, a
// leading-wide spacer shows as '>' and a wrapping last cell adds '\'.
inline std::string row_text(const Row& row) {
    std::string out;
    for (const Cell& cell : row.cells()) {
        if (cell.flags.contains(Flags::WIDE_CHAR_SPACER)) continue;
        if (cell.flags.contains(Flags::LEADING_WIDE_CHAR_SPACER)) {
            out += '>';
            continue;
        }
        out += utf8(cell.c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (row.len() > 0 && row[row.len() - 1].flags.contains(Flags::WRAPLINE)) out += '\\';
    return out;
}

// Every live line from the oldest history line to the bottom screen line.
inline std::vector<std::string> all_lines(const Grid& grid) {
    std::vector<std::string> out;
    for (Line line = grid.topmost_line(); line <= grid.bottommost_line(); ++line) {
        out.push_back(row_text(grid[line]));
    }
    return out;
}

inline std::vector<std::string> screen_lines(const Grid& grid) {
    std::vector<std::string> out;
    for (Line line = 0; line <= grid.bottommost_line(); ++line) {
        out.push_back(row_text(grid[line]));
    }
    return out;
}

// A grid whose screen shows `lines` (one string per line, ASCII).
inline Grid grid_with(size_t lines, size_t columns, size_t history,
                      const std::vector<std::u32string>& text) {
    Grid grid(lines, columns, history);
    for (size_t i = 0; i < text.size() && i < lines; ++i) put_line(grid, Line(i), text[i]);
    return grid;
}

}  // namespace kestrel_terminal::grid::testing
