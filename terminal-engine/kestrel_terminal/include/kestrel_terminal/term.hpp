// The terminal model: what the parser's dispatcher drives.
//
// A `Term` holds two grids (the primary screen with its scrollback and the
// alternate screen without), the modes, the scrolling region, tab stops,
// titles, palette overrides, keyboard-protocol stacks, the selection and the
// damage record a renderer reads. It implements `vetch::ansi::Handler`: every
// operation changes the model or sends an event to the listener; none fails
// toward the dispatcher (bad values are clamped or ignored, with a debug
// line). The terminal never writes to its program: replies are `PtyWrite`
// events and requests with reply makers.
//
// The record's fields are public because the terminal's owners (the brain's
// terminal state, the deck's projection) read and restore them directly; an
// owner that writes them keeps them consistent with the grid's size (`tabs`
// one flag per column, `scroll_region` inside the screen).
//
// One thread feeds a terminal at a time; it takes no locks of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel_terminal/damage.hpp"
#include "kestrel_terminal/event.hpp"
#include "kestrel_terminal/flags.hpp"
#include "kestrel_terminal/grid.hpp"
#include "kestrel_terminal/point.hpp"
#include "kestrel_terminal/selection.hpp"
#include "kestrel_terminal/term/config.hpp"
#include "kestrel_terminal/term/size.hpp"
#include "vetch/handler.hpp"

namespace kestrel_terminal::term {

using grid::Grid;
using grid::LineRange;
using vetch::ansi::Rgb;

// The most entries the title stack and each keyboard-mode stack keep; a push
// beyond drops the oldest.
inline constexpr std::size_t MAX_STACK_DEPTH = 4096;
// Titles longer than this are cut at a character boundary: the title stack
// keeps copies, so an unbounded title times the stack depth would be
// unbounded memory. The same cap as for OSC strings in general.
inline constexpr std::size_t MAX_TITLE_BYTES = 4096;
// Zero-width characters one cell takes at most (the stream-safe text limit
// for combining marks in a row); further ones are dropped, so no output can
// grow one cell without bound.
inline constexpr std::size_t MAX_ZEROWIDTH_PER_CELL = 30;
// Palette entries: 256 indexed colours, then the named ones (Foreground 256
// ... DimForeground 268).
inline constexpr std::size_t COLOR_COUNT = 269;
inline constexpr std::size_t CURSOR_COLOR_INDEX = 258;

// Mode bits of a new terminal and after a full reset.
inline constexpr TermMode INITIAL_MODE = TermMode::SHOW_CURSOR | TermMode::LINE_WRAP |
                                         TermMode::ALTERNATE_SCROLL | TermMode::URGENCY_HINTS;

// One tab-stop flag per column.
class TabStops {
public:
    explicit TabStops(std::size_t columns) { reset(columns); }
    // A stop at every eighth column from column 0.
    void reset(std::size_t columns);
    // Keeps the stops of the kept columns; new columns get the default stops.
    void resize(std::size_t columns);
    bool operator[](Column column) const { return stops_[column]; }
    void set(Column column, bool on) { stops_[column] = on; }
    void clear_all();
    std::size_t size() const { return stops_.size(); }
    friend bool operator==(const TabStops&, const TabStops&) = default;

private:
    std::vector<bool> stops_;
};

using Colors = std::array<std::optional<Rgb>, COLOR_COUNT>;

class Term final : public vetch::ansi::Handler {
public:
    // The size taken is `fit_screen(columns, screen_lines)`: raised to the
    // minimum, held under the grid ceilings (term/size.hpp). A null listener
    // drops every event.
    Term(Config config, std::size_t columns, std::size_t screen_lines,
         std::shared_ptr<event::EventListener> listener);

    // ------------------------------------------------------------- record
    Grid grid;           // the grid shown: the primary one, or the alternate while ALT_SCREEN
    Grid inactive_grid;  // the other one
    TermMode mode = INITIAL_MODE;
    LineRange scroll_region;  // half-open, inside 0..screen_lines
    TabStops tabs;
    vetch::ansi::CharsetSlot active_charset = vetch::ansi::CharsetSlot::G0;
    std::optional<selection::Selection> selection;
    Point vi_mode_cursor;
    TermDamageState damage_state;
    std::optional<std::string> title;
    std::deque<std::optional<std::string>> title_stack;  // bottom first
    std::deque<vetch::ansi::KeyboardModes> keyboard_mode_stack;
    std::deque<vetch::ansi::KeyboardModes> inactive_keyboard_mode_stack;
    Colors colors{};
    std::optional<vetch::ansi::CursorStyle> cursor_style;
    Config config;
    std::shared_ptr<event::EventListener> event_proxy;

    // ------------------------------------------------------------- owner
    std::size_t columns() const { return grid.columns(); }
    std::size_t screen_lines() const { return grid.screen_lines(); }
    const grid::Cursor& cursor() const { return grid.cursor; }
    // The style in force: the program's, else the configured default.
    vetch::ansi::CursorStyle effective_cursor_style() const {
        return cursor_style.value_or(config.default_cursor_style);
    }

    // Reflows the primary grid, resizes the alternate one without reflow,
    // resets the scrolling region, extends the tab stops and damages every
    // line. The size is fitted as at construction; nothing happens when the
    // fitted size is the current one.
    void resize(std::size_t columns, std::size_t screen_lines);
    // Enters the alternate screen when on the primary one, else leaves it.
    void swap_screens();
    // The damage since the last `reset_damage`, for a renderer. Borrows the
    // damage record until the answer is dropped.
    TermDamage damage();
    void reset_damage() { damage_state.reset(columns()); }
    // Moves the view into the history; keeps a vi-mode selection in step.
    void scroll_display(grid::Scroll scroll);

    // Text in origin..region end moves up (down) by `lines`; blank lines
    // appear at the bottom (top). `origin` lies inside the scrolling region.
    void scroll_up_relative(Line origin, std::size_t lines);
    void scroll_down_relative(Line origin, std::size_t lines);

    // ------------------------------------------------------------ handler
    void input(char32_t c) override;
    void input_ascii(std::string_view run) override;
    std::size_t repeat_limit() const override;

    void bell() override;
    void backspace() override;
    void put_tab(uint16_t count) override;
    void carriage_return() override;
    void linefeed() override;
    void substitute() override;
    void set_active_charset(vetch::ansi::CharsetSlot slot) override;
    void configure_charset(vetch::ansi::CharsetSlot slot,
                           vetch::ansi::StandardCharset charset) override;
    void set_horizontal_tabstop() override;
    void reverse_index() override;
    void reset_state() override;
    void decaln() override;
    void save_cursor_position() override;
    void restore_cursor_position() override;
    void set_keypad_application_mode() override;
    void unset_keypad_application_mode() override;
    void identify_terminal(std::optional<char> intermediate) override;

    void go_to(int32_t line, std::size_t column) override;
    void goto_line(int32_t line) override;
    void goto_col(std::size_t column) override;
    void move_up(std::size_t count) override;
    void move_down(std::size_t count) override;
    void move_forward(std::size_t count) override;
    void move_backward(std::size_t count) override;
    void move_down_and_cr(std::size_t count) override;
    void move_up_and_cr(std::size_t count) override;
    void move_forward_tabs(uint16_t count) override;
    void move_backward_tabs(uint16_t count) override;

    void clear_tabs(vetch::ansi::TabulationClearMode mode) override;
    void clear_screen(vetch::ansi::ScreenEraseMode mode) override;
    void clear_line(vetch::ansi::LineEraseMode mode) override;
    void insert_blank(std::size_t count) override;
    void insert_blank_lines(std::size_t count) override;
    void delete_lines(std::size_t count) override;
    void delete_chars(std::size_t count) override;
    void erase_chars(std::size_t count) override;
    void scroll_up(std::size_t count) override;
    void scroll_down(std::size_t count) override;
    void set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom) override;

    void set_mode(vetch::ansi::Mode mode) override;
    void unset_mode(vetch::ansi::Mode mode) override;
    void set_private_mode(vetch::ansi::PrivateMode mode) override;
    void unset_private_mode(vetch::ansi::PrivateMode mode) override;
    void terminal_attribute(const vetch::ansi::Attribute& attr) override;
    void set_cursor_style(std::optional<vetch::ansi::CursorStyle> style) override;
    void set_cursor_shape(vetch::ansi::CursorShape shape) override;

    void report_mode(vetch::ansi::Mode mode) override;
    void report_private_mode(vetch::ansi::PrivateMode mode) override;
    void device_status(std::size_t arg) override;
    void text_area_size_pixels() override;
    void text_area_size_chars() override;

    void set_title(std::optional<std::string> title) override;
    void push_title() override;
    void pop_title() override;

    void set_keyboard_mode(vetch::ansi::KeyboardModes mode,
                           vetch::ansi::KeyboardModeApply how) override;
    void push_keyboard_mode(vetch::ansi::KeyboardModes mode) override;
    void pop_keyboard_modes(uint16_t count) override;
    void report_keyboard_mode() override;

    void set_color(std::size_t index, Rgb color) override;
    void reset_color(std::size_t index) override;
    void dynamic_color_sequence(std::string prefix, std::size_t index,
                                std::string_view terminator) override;

    void set_hyperlink(std::optional<vetch::ansi::Hyperlink> link) override;
    void clipboard_store(uint8_t selector, std::string_view data) override;
    void clipboard_load(uint8_t selector, std::string_view terminator) override;
    void semantic_prompt(vetch::ansi::SemanticPromptKind kind) override;

private:
    // `size` already fitted.
    Term(Config config, ScreenSize size, std::shared_ptr<event::EventListener> listener);
    void send(event::Event event);
    // Inserts a line break at the cursor (LINE_WRAP only).
    void wrap_input();
    // Writes one character at the cursor with the template's rendition,
    // undoing a wide pair it lands on. Does not move the cursor.
    void write_at_cursor(char32_t c);
    void write_wide_at_cursor(char32_t c);
    void push_zerowidth(char32_t c);
    // Moves the cursor to an absolute line (clamped to the screen, or to the
    // region's bottom under ORIGIN) and column, damaging both cells.
    void goto_absolute(int64_t line, Column column);
    // The cursor as a save keeps it: with origin mode and the shift state.
    grid::Cursor cursor_to_save() const;
    void damage_cursor();
    void damage_cursor_line(Column left, Column right);
    void blank_cells(Line line, Column from, Column to);
    void drop_selection_over(Line first, Line last);
    void set_keyboard_bits(vetch::ansi::KeyboardModes modes);
    // The keyboard modes in force: the active screen's stack top, or none.
    vetch::ansi::KeyboardModes keyboard_stack_top() const;
    void set_blinking(bool blinking);
    void apply_private_mode(vetch::ansi::PrivateModeName name, bool on);
    uint8_t mode_report_state(vetch::ansi::Mode mode) const;
    uint8_t private_mode_report_state(vetch::ansi::PrivateMode mode);
};

}  // namespace kestrel_terminal::term
