// Plain text of a pane: the visible screen, the most recent lines, or a
// range of rows, one line per row (or per logical line when wrapped rows are
// joined). Wide characters stand once, tab cells read as a space and
// zero-width characters follow their base character.
//
// Rows are borrowed from the terminal: a `Text` and the row lists given to
// these functions live only while the terminal is not changed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "kestrel_terminal/grid.hpp"

namespace brisel_vt::text {

using kestrel_terminal::grid::Grid;
using kestrel_terminal::grid::Row;
using kestrel_terminal::term::Cell;

// The text of one row's cells; trailing U+0020 are cut unless
// `keep_trailing`.
std::string row_text(std::span<const Cell> cells, bool keep_trailing);

// Consecutive rows, one LF after each but the last. With `unwrap`, a row
// whose last cell carries WRAPLINE flows into the next without a break and
// keeps its trailing spaces. With `trim_newlines`, trailing LFs of the whole
// text are removed.
std::string join_rows(std::span<const Row* const> rows, bool unwrap, bool trim_newlines);

// Every row of a grid, oldest history row first, bottom screen row last.
std::vector<const Row*> grid_rows(const Grid& grid);

// A view of one grid: its rows oldest first; the last `lines` are the screen.
struct Text {
    std::vector<const Row*> rows;
    size_t lines = 0;

    static Text of(const Grid& grid) { return Text{grid_rows(grid), grid.screen_lines()}; }

    // The screen, trailing LFs removed.
    std::string visible() const;
    // The last `count` rows (or logical lines, when `unwrapped`) that end at
    // the last non-blank row.
    std::string recent(size_t count, bool unwrapped) const;
    // Rows start .. start + count - 1, clamped to the rows there are.
    std::string range(size_t start, size_t count) const;
};

}  // namespace brisel_vt::text
