// The terminal record: construction, resize, screens, damage, region
// scrolling and the full reset.
#include "kestrel_terminal/term.hpp"

#include <algorithm>

#include "term/log.hpp"

namespace kestrel_terminal::term {

using vetch::ansi::KeyboardModes;

void TabStops::reset(std::size_t columns) {
    stops_.assign(columns, false);
    for (std::size_t i = 0; i < columns; i += 8) stops_[i] = true;
}

void TabStops::resize(std::size_t columns) {
    std::size_t old = stops_.size();
    stops_.resize(columns, false);
    for (std::size_t i = old; i < columns; ++i) stops_[i] = i % 8 == 0;
}

void TabStops::clear_all() {
    std::fill(stops_.begin(), stops_.end(), false);
}

Term::Term(Config config_in, std::size_t columns, std::size_t screen_lines,
           std::shared_ptr<event::EventListener> listener)
    : Term(std::move(config_in), fit_screen(columns, screen_lines), std::move(listener)) {}

Term::Term(Config config_in, ScreenSize size, std::shared_ptr<event::EventListener> listener)
    : grid(size.lines, size.columns, config_in.history_lines),
      inactive_grid(size.lines, size.columns, 0),
      scroll_region{0, Line(grid.screen_lines())},
      tabs(grid.columns()),
      damage_state(grid.columns(), grid.screen_lines()),
      config(std::move(config_in)),
      event_proxy(std::move(listener)) {}

void Term::send(event::Event event) {
    if (event_proxy) event_proxy->send_event(std::move(event));
}

void Term::resize(std::size_t new_columns, std::size_t new_lines) {
    const ScreenSize size = fit_screen(new_columns, new_lines);
    new_columns = size.columns;
    new_lines = size.lines;
    if (new_columns == columns() && new_lines == screen_lines()) return;
    TERM_TRACE("Resizing terminal to {}x{}", new_columns, new_lines);

    bool alt = mode.contains(TermMode::ALT_SCREEN);
    Grid& primary = alt ? inactive_grid : grid;
    Grid& alternate = alt ? grid : inactive_grid;
    primary.resize(true, new_lines, new_columns);
    alternate.resize(false, new_lines, new_columns);

    // The text moved under the selection; a stale range would select other text.
    selection.reset();
    vi_mode_cursor.line =
        std::clamp(vi_mode_cursor.line, grid.topmost_line(), grid.bottommost_line());
    vi_mode_cursor.column = std::min(vi_mode_cursor.column, grid.last_column());

    scroll_region = {0, Line(new_lines)};
    tabs.resize(new_columns);
    damage_state.resize(new_columns, new_lines);
}

void Term::swap_screens() {
    if (!mode.contains(TermMode::ALT_SCREEN)) {
        // The alternate screen starts blank, in the current background, with
        // the cursor where it was.
        inactive_grid.cursor = grid.cursor;
        grid.saved_cursor = cursor_to_save();
        inactive_grid.reset_region();
    }
    std::swap(keyboard_mode_stack, inactive_keyboard_mode_stack);
    set_keyboard_bits(keyboard_stack_top());
    std::swap(grid, inactive_grid);
    mode.toggle(TermMode::ALT_SCREEN);
    selection.reset();
    damage_state.mark_fully_damaged();
}

TermDamage Term::damage() {
    return damage_state.collect(grid.cursor.point, mode.contains(TermMode::INSERT),
                                grid.display_offset());
}

void Term::scroll_display(grid::Scroll scroll) {
    std::size_t old_offset = grid.display_offset();
    grid.scroll_display(scroll);
    if (mode.contains(TermMode::VI) && selection && !selection->is_empty()) {
        Line top = -Line(grid.display_offset());
        Line bottom = top + Line(screen_lines()) - 1;
        Point point{std::clamp(vi_mode_cursor.line, top, bottom),
                    std::min(vi_mode_cursor.column, grid.last_column())};
        selection->end = selection::Anchor{point, selection::Side::Left};
        selection->include_all();
    }
    if (grid.display_offset() != old_offset) damage_state.mark_fully_damaged();
}

void Term::scroll_up_relative(Line origin, std::size_t lines) {
    TERM_TRACE("Scrolling up relative: origin={}, lines={}", origin, lines);
    lines = std::min(lines, std::size_t(scroll_region.end - scroll_region.start));
    if (lines == 0) return;
    LineRange region{origin, scroll_region.end};

    if (selection &&
        !selection->rotate(grid.bottommost_line(), grid.last_column(), region, int32_t(lines))) {
        selection.reset();
    }
    Line top = origin != 0 ? origin : -Line(grid.display_offset());
    if (vi_mode_cursor.line >= top && vi_mode_cursor.line < region.end) {
        vi_mode_cursor.line = std::max(vi_mode_cursor.line - Line(lines), top);
    }

    grid.scroll_up(region, lines);

    if (origin != 0) {
        damage_state.mark_fully_damaged();
        return;
    }
    bool reaches_bottom = std::size_t(region.end) == screen_lines();
    if (reaches_bottom) damage_state.scrolled_lines += lines;
    if (!damage_state.full && damage_state.scroll_shift && reaches_bottom &&
        lines < screen_lines()) {
        damage_state.scroll_up(lines, columns());
    } else {
        damage_state.mark_fully_damaged();
    }
}

void Term::scroll_down_relative(Line origin, std::size_t lines) {
    TERM_TRACE("Scrolling down relative: origin={}, lines={}", origin, lines);
    lines = std::min({lines, std::size_t(scroll_region.end - scroll_region.start),
                      std::size_t(std::max(scroll_region.end - origin, 0))});
    if (lines == 0) return;
    LineRange region{origin, scroll_region.end};

    if (selection &&
        !selection->rotate(grid.bottommost_line(), grid.last_column(), region, -int32_t(lines))) {
        selection.reset();
    }
    if (vi_mode_cursor.line >= region.start && vi_mode_cursor.line < region.end) {
        vi_mode_cursor.line = std::min(vi_mode_cursor.line + Line(lines), region.end - 1);
    }

    grid.scroll_down(region, lines);
    damage_state.mark_fully_damaged();
}

void Term::reset_state() {
    if (mode.contains(TermMode::ALT_SCREEN)) std::swap(grid, inactive_grid);
    active_charset = vetch::ansi::CharsetSlot::G0;
    cursor_style.reset();
    grid.reset();
    inactive_grid.reset();
    scroll_region = {0, Line(screen_lines())};
    tabs.reset(columns());
    title_stack.clear();
    title.reset();
    selection.reset();
    vi_mode_cursor = Point{};
    keyboard_mode_stack.clear();
    inactive_keyboard_mode_stack.clear();
    // The keyboard-selection mode belongs to the user, not the program.
    mode = INITIAL_MODE | (mode & TermMode::VI);
    send(event::CursorBlinkingChange{});
    damage_state.mark_fully_damaged();
}

KeyboardModes Term::keyboard_stack_top() const {
    return keyboard_mode_stack.empty() ? KeyboardModes{} : keyboard_mode_stack.back();
}

void Term::set_keyboard_bits(KeyboardModes modes) {
    mode.remove(TermMode::KITTY_KEYBOARD_PROTOCOL);
    mode.insert(TermMode(uint32_t(modes.bits()) << TermMode::KEYBOARD_SHIFT) &
                TermMode::KITTY_KEYBOARD_PROTOCOL);
    TERM_TRACE("Setting keyboard mode to {}", mode.debug());
}

void Term::damage_cursor() {
    damage_state.damage_point(grid.cursor.point);
}

void Term::damage_cursor_line(Column left, Column right) {
    damage_state.damage_line(std::size_t(grid.cursor.point.line), left, right);
}

void Term::drop_selection_over(Line first, Line last) {
    if (selection && selection->intersects_range(first, last)) selection.reset();
}

}  // namespace kestrel_terminal::term
