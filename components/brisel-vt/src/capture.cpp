#include "brisel_vt/capture.hpp"

namespace brisel_vt::state {

using kestrel_terminal::Line;
using kestrel_terminal::grid::Cursor;
using kestrel_terminal::grid::Grid;
using kestrel_terminal::term::Cell;
using kestrel_terminal::term::TermMode;

namespace {

constexpr Flags DRAWING_ATTRIBUTES{0x7b8f};

CellState cell_state(const Cell& cell) {
    CellState s;
    s.c = cell.c;
    s.fg = cell.fg;
    s.bg = cell.bg;
    s.flags = cell.flags;
    if (const auto* extra = cell.extra.get()) {
        s.marks = extra->zerowidth;
        s.underline = extra->underline_color;
        if (extra->hyperlink) s.link.emplace(extra->hyperlink->id(), extra->hyperlink->uri());
    }
    return s;
}

CursorState cursor_state(const Cursor& cursor) {
    CursorState s;
    s.line = cursor.point.line;
    s.column = cursor.point.column;
    s.pending_wrap = cursor.input_needs_wrap;
    s.pen = cell_state(cursor.template_cell);
    s.pen.flags = s.pen.flags & DRAWING_ATTRIBUTES;
    s.special_charsets = cursor.charsets.slots;
    s.origin = cursor.origin;
    s.active_charset = cursor.active_charset == vetch::ansi::CharsetSlot::G1;
    return s;
}

ScreenState screen_state(const Grid& grid, uint64_t allowance) {
    ScreenState s;
    const uint64_t h = std::min<uint64_t>(allowance, grid.history_size());
    s.content.reserve(size_t(h) + grid.screen_lines());
    for (Line line = -Line(h); line < Line(grid.screen_lines()); ++line) {
        const auto& row = grid[line];
        std::vector<CellState> cells;
        cells.reserve(row.len());
        for (const Cell& cell : row.cells()) cells.push_back(cell_state(cell));
        s.content.push_back(std::move(cells));
    }
    s.cursor = cursor_state(grid.cursor);
    s.saved = cursor_state(grid.saved_cursor);
    s.history = h;
    return s;
}

std::vector<uint8_t> stack_bits(const std::deque<vetch::ansi::KeyboardModes>& stack) {
    std::vector<uint8_t> bits;
    bits.reserve(stack.size());
    for (auto m : stack) bits.push_back(m.bits());
    return bits;
}

}  // namespace

TermState capture_term(const Term& term, std::optional<std::string> cwd, bool win32_input,
                       uint64_t history) {
    TermState s;
    const bool alt = term.mode.contains(TermMode::ALT_SCREEN);
    s.primary = screen_state(alt ? term.inactive_grid : term.grid, history);
    if (alt) {
        s.alternate = screen_state(term.grid, 0);
    } else {
        s.hidden_saved = cursor_state(term.inactive_grid.saved_cursor);
    }
    s.keyboard_stack = stack_bits(term.keyboard_mode_stack);
    s.inactive_keyboard_stack = stack_bits(term.inactive_keyboard_mode_stack);
    s.tabs.reserve(term.tabs.size());
    for (size_t column = 0; column < term.tabs.size(); ++column)
        s.tabs.push_back(term.tabs[column]);
    s.title_stack.assign(term.title_stack.begin(), term.title_stack.end());
    s.colors.assign(term.colors.begin(), term.colors.end());
    s.title = term.title;
    s.cwd = std::move(cwd);
    s.cols = term.grid.columns();
    s.rows = term.grid.screen_lines();
    s.scroll_region = {term.scroll_region.start, term.scroll_region.end};
    s.modes = (term.mode & ~TermMode::VI).bits();
    s.cursor_style = term.cursor_style;
    s.active_charset = term.active_charset == vetch::ansi::CharsetSlot::G1;
    s.win32_input = win32_input;
    return s;
}

}  // namespace brisel_vt::state
