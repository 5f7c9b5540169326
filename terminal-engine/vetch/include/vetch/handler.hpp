// The terminal operations that parsed sequences turn into.
//
// The dispatcher (`Processor`) calls one operation per printable character,
// control byte, escape, CSI or OSC sequence it understands, with parameters
// already defaulted, made 0-based and range-checked. Every operation has a
// default that does nothing, so a handler implements only what it needs.
// Operations never fail toward the dispatcher: a handler clamps or ignores
// values it cannot use. Called on the thread that feeds the processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vetch/ansi.hpp"

namespace vetch::ansi {

class Handler {
public:
    virtual ~Handler() = default;

    // Text.
    virtual void input(char32_t /*c*/) {}
    // A run of printable ASCII (0x20..0x7E) in the order it arrived; the
    // default prints it one character at a time. A handler overrides this
    // for its fast path; it must behave exactly like `input` per byte.
    virtual void input_ascii(std::string_view run) {
        for (char c : run) input(static_cast<unsigned char>(c));
    }
    // The most characters one REP may print: a handler that knows its screen
    // answers what the screen can show, so a short sequence cannot ask for
    // tens of thousands of cells.
    virtual std::size_t repeat_limit() const { return SIZE_MAX; }

    // C0 controls and simple escapes.
    virtual void bell() {}
    virtual void backspace() {}
    virtual void put_tab(uint16_t /*count*/) {}
    virtual void carriage_return() {}
    virtual void linefeed() {}
    virtual void substitute() {}
    virtual void set_active_charset(CharsetSlot /*slot*/) {}
    virtual void configure_charset(CharsetSlot /*slot*/, StandardCharset /*charset*/) {}
    virtual void set_horizontal_tabstop() {}
    virtual void reverse_index() {}
    virtual void reset_state() {}
    virtual void decaln() {}
    virtual void save_cursor_position() {}
    virtual void restore_cursor_position() {}
    virtual void set_keypad_application_mode() {}
    virtual void unset_keypad_application_mode() {}
    // Primary (no intermediate) or secondary ('>') device attributes.
    virtual void identify_terminal(std::optional<char> /*intermediate*/) {}

    // Cursor motion; lines and columns are 0-based. (`goto` is a keyword.)
    virtual void go_to(int32_t /*line*/, std::size_t /*column*/) {}
    virtual void goto_line(int32_t /*line*/) {}
    virtual void goto_col(std::size_t /*column*/) {}
    virtual void move_up(std::size_t /*count*/) {}
    virtual void move_down(std::size_t /*count*/) {}
    virtual void move_forward(std::size_t /*count*/) {}
    virtual void move_backward(std::size_t /*count*/) {}
    virtual void move_down_and_cr(std::size_t /*count*/) {}
    virtual void move_up_and_cr(std::size_t /*count*/) {}
    virtual void move_forward_tabs(uint16_t /*count*/) {}
    virtual void move_backward_tabs(uint16_t /*count*/) {}

    // Erasing, inserting, deleting, scrolling.
    virtual void clear_tabs(TabulationClearMode /*mode*/) {}
    virtual void clear_screen(ScreenEraseMode /*mode*/) {}
    virtual void clear_line(LineEraseMode /*mode*/) {}
    virtual void insert_blank(std::size_t /*count*/) {}
    virtual void insert_blank_lines(std::size_t /*count*/) {}
    virtual void delete_lines(std::size_t /*count*/) {}
    virtual void delete_chars(std::size_t /*count*/) {}
    virtual void erase_chars(std::size_t /*count*/) {}
    virtual void scroll_up(std::size_t /*count*/) {}
    virtual void scroll_down(std::size_t /*count*/) {}
    // 1-based top; bottom 1-based inclusive, none for the screen's last line.
    virtual void set_scrolling_region(std::size_t /*top*/, std::optional<std::size_t> /*bottom*/) {}

    // Modes and rendition.
    virtual void set_mode(Mode /*mode*/) {}
    virtual void unset_mode(Mode /*mode*/) {}
    virtual void set_private_mode(PrivateMode /*mode*/) {}
    virtual void unset_private_mode(PrivateMode /*mode*/) {}
    virtual void terminal_attribute(const Attribute& /*attr*/) {}
    // None asks for the configured default style.
    virtual void set_cursor_style(std::optional<CursorStyle> /*style*/) {}
    virtual void set_cursor_shape(CursorShape /*shape*/) {}

    // Reports; answers go out as the handler's events.
    virtual void report_mode(Mode /*mode*/) {}
    virtual void report_private_mode(PrivateMode /*mode*/) {}
    virtual void device_status(std::size_t /*arg*/) {}
    virtual void text_area_size_pixels() {}
    virtual void text_area_size_chars() {}

    // Titles.
    virtual void set_title(std::optional<std::string> /*title*/) {}
    virtual void push_title() {}
    virtual void pop_title() {}

    // Keyboard protocol.
    virtual void set_keyboard_mode(KeyboardModes /*mode*/, KeyboardModeApply /*how*/) {}
    virtual void push_keyboard_mode(KeyboardModes /*mode*/) {}
    virtual void pop_keyboard_modes(uint16_t /*count*/) {}
    virtual void report_keyboard_mode() {}

    // Colours; index 0..268 (256.. are the named colours Foreground...).
    virtual void set_color(std::size_t /*index*/, Rgb /*color*/) {}
    virtual void reset_color(std::size_t /*index*/) {}
    // A colour query: the reply starts "ESC ] prefix ;" and ends with
    // `terminator` (BEL or ESC \, as the query ended).
    virtual void dynamic_color_sequence(std::string /*prefix*/, std::size_t /*index*/,
                                        std::string_view /*terminator*/) {}

    // Strings.
    virtual void set_hyperlink(std::optional<Hyperlink> /*link*/) {}
    // `data` is base64 text exactly as the program sent it.
    virtual void clipboard_store(uint8_t /*selector*/, std::string_view /*data*/) {}
    virtual void clipboard_load(uint8_t /*selector*/, std::string_view /*terminator*/) {}
    virtual void semantic_prompt(SemanticPromptKind /*kind*/) {}
};

}  // namespace vetch::ansi
