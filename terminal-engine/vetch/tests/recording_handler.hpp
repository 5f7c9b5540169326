// A handler that writes every call it gets as one line of text, so tests
// compare what a byte stream did with a list of expected calls.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "vetch/handler.hpp"

namespace vetch::testing {

class RecordingHandler : public ansi::Handler {
public:
    std::vector<std::string> calls;
    std::size_t limit = SIZE_MAX;

    std::string joined() const;

    void input(char32_t c) override;
    std::size_t repeat_limit() const override { return limit; }
    void bell() override { add("bell"); }
    void backspace() override { add("backspace"); }
    void put_tab(uint16_t n) override { add(fmt::format("put_tab({})", n)); }
    void carriage_return() override { add("carriage_return"); }
    void linefeed() override { add("linefeed"); }
    void substitute() override { add("substitute"); }
    void set_active_charset(ansi::CharsetSlot s) override {
        add(fmt::format("set_active_charset({})", ansi::name(s)));
    }
    void configure_charset(ansi::CharsetSlot s, ansi::StandardCharset c) override {
        add(fmt::format("configure_charset({}, {})", ansi::name(s), ansi::name(c)));
    }
    void set_horizontal_tabstop() override { add("set_horizontal_tabstop"); }
    void reverse_index() override { add("reverse_index"); }
    void reset_state() override { add("reset_state"); }
    void decaln() override { add("decaln"); }
    void save_cursor_position() override { add("save_cursor_position"); }
    void restore_cursor_position() override { add("restore_cursor_position"); }
    void set_keypad_application_mode() override { add("set_keypad_application_mode"); }
    void unset_keypad_application_mode() override { add("unset_keypad_application_mode"); }
    void identify_terminal(std::optional<char> i) override {
        add(i ? fmt::format("identify_terminal({})", *i) : "identify_terminal(None)");
    }
    void go_to(int32_t line, std::size_t col) override {
        add(fmt::format("go_to({}, {})", line, col));
    }
    void goto_line(int32_t line) override { add(fmt::format("goto_line({})", line)); }
    void goto_col(std::size_t col) override { add(fmt::format("goto_col({})", col)); }
    void move_up(std::size_t n) override { add(fmt::format("move_up({})", n)); }
    void move_down(std::size_t n) override { add(fmt::format("move_down({})", n)); }
    void move_forward(std::size_t n) override { add(fmt::format("move_forward({})", n)); }
    void move_backward(std::size_t n) override { add(fmt::format("move_backward({})", n)); }
    void move_down_and_cr(std::size_t n) override { add(fmt::format("move_down_and_cr({})", n)); }
    void move_up_and_cr(std::size_t n) override { add(fmt::format("move_up_and_cr({})", n)); }
    void move_forward_tabs(uint16_t n) override { add(fmt::format("move_forward_tabs({})", n)); }
    void move_backward_tabs(uint16_t n) override { add(fmt::format("move_backward_tabs({})", n)); }
    void clear_tabs(ansi::TabulationClearMode m) override {
        add(fmt::format("clear_tabs({})", ansi::name(m)));
    }
    void clear_screen(ansi::ScreenEraseMode m) override {
        add(fmt::format("clear_screen({})", ansi::name(m)));
    }
    void clear_line(ansi::LineEraseMode m) override {
        add(fmt::format("clear_line({})", ansi::name(m)));
    }
    void insert_blank(std::size_t n) override { add(fmt::format("insert_blank({})", n)); }
    void insert_blank_lines(std::size_t n) override {
        add(fmt::format("insert_blank_lines({})", n));
    }
    void delete_lines(std::size_t n) override { add(fmt::format("delete_lines({})", n)); }
    void delete_chars(std::size_t n) override { add(fmt::format("delete_chars({})", n)); }
    void erase_chars(std::size_t n) override { add(fmt::format("erase_chars({})", n)); }
    void scroll_up(std::size_t n) override { add(fmt::format("scroll_up({})", n)); }
    void scroll_down(std::size_t n) override { add(fmt::format("scroll_down({})", n)); }
    void set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom) override {
        add(fmt::format("set_scrolling_region({}, {})", top,
                        bottom ? fmt::format("{}", *bottom) : "None"));
    }
    void set_mode(ansi::Mode m) override { add("set_mode(" + ansi::to_string(m) + ")"); }
    void unset_mode(ansi::Mode m) override { add("unset_mode(" + ansi::to_string(m) + ")"); }
    void set_private_mode(ansi::PrivateMode m) override {
        add("set_private_mode(" + ansi::to_string(m) + ")");
    }
    void unset_private_mode(ansi::PrivateMode m) override {
        add("unset_private_mode(" + ansi::to_string(m) + ")");
    }
    void terminal_attribute(const ansi::Attribute& a) override {
        add("terminal_attribute(" + ansi::to_string(a) + ")");
    }
    void set_cursor_style(std::optional<ansi::CursorStyle> s) override {
        add("set_cursor_style(" + (s ? ansi::to_string(*s) : std::string("None")) + ")");
    }
    void set_cursor_shape(ansi::CursorShape s) override {
        add(fmt::format("set_cursor_shape({})", ansi::name(s)));
    }
    void report_mode(ansi::Mode m) override { add("report_mode(" + ansi::to_string(m) + ")"); }
    void report_private_mode(ansi::PrivateMode m) override {
        add("report_private_mode(" + ansi::to_string(m) + ")");
    }
    void device_status(std::size_t n) override { add(fmt::format("device_status({})", n)); }
    void text_area_size_pixels() override { add("text_area_size_pixels"); }
    void text_area_size_chars() override { add("text_area_size_chars"); }
    void set_title(std::optional<std::string> t) override {
        add(t ? fmt::format("set_title({})", *t) : "set_title(None)");
    }
    void push_title() override { add("push_title"); }
    void pop_title() override { add("pop_title"); }
    void set_keyboard_mode(ansi::KeyboardModes m, ansi::KeyboardModeApply how) override {
        add(fmt::format("set_keyboard_mode({}, {})", ansi::to_string(m), ansi::name(how)));
    }
    void push_keyboard_mode(ansi::KeyboardModes m) override {
        add("push_keyboard_mode(" + ansi::to_string(m) + ")");
    }
    void pop_keyboard_modes(uint16_t n) override { add(fmt::format("pop_keyboard_modes({})", n)); }
    void report_keyboard_mode() override { add("report_keyboard_mode"); }
    void set_color(std::size_t i, ansi::Rgb c) override {
        add(fmt::format("set_color({}, {})", i, c.hex()));
    }
    void reset_color(std::size_t i) override { add(fmt::format("reset_color({})", i)); }
    void dynamic_color_sequence(std::string prefix, std::size_t i, std::string_view term) override {
        add(fmt::format("dynamic_color_sequence({}, {}, {})", prefix, i,
                        term == "\x07"     ? "BEL"
                        : term == "\x1b\\" ? "ST"
                                           : "?"));
    }
    void set_hyperlink(std::optional<ansi::Hyperlink> link) override {
        add("set_hyperlink(" + (link ? ansi::to_string(*link) : std::string("None")) + ")");
    }
    void clipboard_store(uint8_t sel, std::string_view data) override {
        add(fmt::format("clipboard_store({}, {})", static_cast<char>(sel), data));
    }
    void clipboard_load(uint8_t sel, std::string_view term) override {
        add(fmt::format("clipboard_load({}, {})", static_cast<char>(sel),
                        term == "\x07" ? "BEL" : "ST"));
    }
    void semantic_prompt(ansi::SemanticPromptKind k) override {
        add("semantic_prompt(" + ansi::to_string(k) + ")");
    }

private:
    void add(std::string s) { calls.push_back(std::move(s)); }
};

}  // namespace vetch::testing
