// Whether a decoded checkpoint fits the terminal that is to take it, and
// turning an accepted one into grids. Every size and count a checkpoint
// claims is checked here before anything indexes with it.
#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::term {

namespace {

constexpr std::string_view STORAGE_ERROR = "invalid grid checkpoint storage or screen mode";
constexpr std::string_view CURSOR_ERROR = "invalid grid checkpoint cursor";

bool grid_fits(const GridRecord& g, uint64_t lines, uint64_t columns, uint64_t limit) {
    const StorageRecord& raw = g.raw;
    uint64_t ring = raw.inner.size();
    if (raw.over_limits) return false;
    if (g.columns != columns || g.lines != lines || g.max_scroll_limit != limit) return false;
    if (raw.visible_lines != lines || raw.len < lines || raw.len > ring) return false;
    if (ring > MAX_GRID_ROWS || raw.zero >= ring) return false;

    uint64_t cells = 0;
    for (const grid::Row& row : raw.inner) {
        if (row.len() == 0 || row.len() > MAX_ROW_CELLS || row.occ() > row.len()) {
            return false;
        }
        cells += row.len();
    }
    if (cells > MAX_GRID_CELLS) return false;

    for (uint64_t k = 0; k < raw.len; ++k) {
        if (raw.inner[(raw.zero + k) % ring].len() != columns) return false;
    }
    uint64_t history = raw.len - lines;
    return history <= limit && g.display_offset <= history;
}

bool cursor_fits(const grid::Cursor& cursor, uint64_t lines, uint64_t columns) {
    return cursor.point.line >= 0 && uint64_t(cursor.point.line) < lines &&
           cursor.point.column < columns;
}

grid::Grid build(GridRecord& record, grid::Cursor& cursor, grid::Cursor& saved) {
    StorageRecord& raw = record.raw;
    uint64_t ring = raw.inner.size();
    // Spare rows are made live later as they are, so they must have the
    // grid's width like the live ones.
    for (uint64_t k = raw.len; k < ring; ++k) {
        grid::Row& row = raw.inner[(raw.zero + k) % ring];
        row.truncate(record.columns);
        row.grow(record.columns);
    }
    grid::Storage storage(std::move(raw.inner), raw.zero, raw.visible_lines, raw.len);
    grid::Grid grid(std::move(storage), record.columns, record.lines, record.display_offset,
                    record.max_scroll_limit);
    grid.cursor = std::move(cursor);
    // Only a save keeps origin mode and the shift state; the terminal's own
    // are restored apart.
    grid.cursor.origin = false;
    grid.cursor.active_charset = vetch::ansi::CharsetSlot::G0;
    grid.saved_cursor = std::move(saved);
    return grid;
}

}  // namespace

base::Status GridCheckpoint::accept(uint64_t lines, uint64_t columns, uint64_t scrollback,
                                    bool alternate_shown) const {
    uint64_t active_limit = alternate_shown ? 0 : scrollback;
    uint64_t inactive_limit = alternate_shown ? scrollback : 0;
    if (alternate != alternate_shown || !grid_fits(active, lines, columns, active_limit) ||
        !grid_fits(inactive, lines, columns, inactive_limit)) {
        return base::fail(base::Error::invalid_data(std::string(STORAGE_ERROR)));
    }
    for (const grid::Cursor* cursor :
         {&active_cursor, &active_saved, &inactive_cursor, &inactive_saved}) {
        if (!cursor_fits(*cursor, lines, columns)) {
            return base::fail(base::Error::invalid_data(std::string(CURSOR_ERROR)));
        }
    }
    return {};
}

std::pair<grid::Grid, grid::Grid> GridCheckpoint::into_grids() && {
    grid::Grid a = build(active, active_cursor, active_saved);
    grid::Grid i = build(inactive, inactive_cursor, inactive_saved);
    return {std::move(a), std::move(i)};
}

}  // namespace kestrel_terminal::term
