// How large a terminal may be.
//
// A program, or a client's resize, may ask for any 16-bit size: 65535 x
// 65535 would be some 100 GB of cells. A grid checkpoint that carries more
// than the ceilings below is refused on restore, so a live terminal's screen
// is held under the same ceilings, from these same constants: a screen of
// whatever size a terminal took fits a checkpoint that restores. (The
// history above the screen counts toward a checkpoint's totals as well; the
// scrollback its owner chose bounds it, not this rule.)
#pragma once

#include <algorithm>
#include <cstddef>

namespace kestrel_terminal::term {

// The smallest screen: a wide character needs two cells in one row.
inline constexpr std::size_t MIN_COLUMNS = 2;
inline constexpr std::size_t MIN_LINES = 1;

// The most rows in a grid's ring, cells in one row, and cells in all the
// rows of one grid (spare rows and history included) that a checkpoint may
// carry; a live screen keeps within them too.
inline constexpr std::size_t MAX_GRID_ROWS = 100000;
inline constexpr std::size_t MAX_ROW_CELLS = 65535;
inline constexpr std::size_t MAX_GRID_CELLS = 1000000;

struct ScreenSize {
    std::size_t columns = 0;
    std::size_t lines = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The size a terminal takes when `columns` x `lines` is asked for. A size
// below the minimum is raised to it. Above the ceiling the columns are kept
// wherever they fit in one row (at most MAX_ROW_CELLS, which also keeps them
// below the cell ceiling on their own) and the lines shrink until the screen
// has at most MAX_GRID_CELLS cells and MAX_GRID_ROWS lines: 65535 x 65535
// becomes 65535 x 15, 9901 x 101 (one cell over) becomes 9901 x 100. Never
// fewer lines than the minimum, since a row holds far fewer cells than a grid.
constexpr ScreenSize fit_screen(std::size_t columns, std::size_t lines) {
    static_assert(MAX_GRID_CELLS / MAX_ROW_CELLS >= MIN_LINES);
    ScreenSize size;
    size.columns = std::clamp(columns, MIN_COLUMNS, MAX_ROW_CELLS);
    size.lines =
        std::clamp(lines, MIN_LINES, std::min(MAX_GRID_ROWS, MAX_GRID_CELLS / size.columns));
    return size;
}

}  // namespace kestrel_terminal::term
