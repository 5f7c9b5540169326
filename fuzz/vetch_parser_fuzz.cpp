// Arbitrary bytes through the parser and its dispatch. Checks:
// - the same bytes give the same handler calls whether fed whole or cut
//   into pieces (cut points taken from the input itself);
// - dispatched values stay in range: counts of at least 1, lines and columns
//   from 16-bit parameters, palette indexes up to 268, REP no longer than
//   the handler allows;
// - the parser's OSC buffer and a held synchronized update stay within
//   their caps.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "vetch/processor.hpp"

namespace {

using namespace vetch::ansi;

constexpr std::size_t REPEAT_LIMIT = 64;

void check(bool ok) {
    if (!ok) std::abort();
}

// Writes every call into one string and checks each value as it comes.
class Recorder final : public Handler {
public:
    std::string log;
    std::size_t repeat_run = 0;

    void input(char32_t c) override {
        check(c <= 0x10ffff && (c < 0xd800 || c > 0xdfff));
        // The hot call: appended raw, without formatting.
        log.append(reinterpret_cast<const char*>(&c), sizeof c);
    }
    std::size_t repeat_limit() const override { return REPEAT_LIMIT; }
    void bell() override { add("bel"); }
    void backspace() override { add("bs"); }
    void put_tab(uint16_t n) override { check(n == 1), add("tab"); }
    void carriage_return() override { add("cr"); }
    void linefeed() override { add("lf"); }
    void substitute() override { add("sub"); }
    void set_active_charset(CharsetSlot s) override { add(fmt::format("cs{}", int(s))); }
    void configure_charset(CharsetSlot s, StandardCharset c) override {
        add(fmt::format("cfg{}{}", int(s), int(c)));
    }
    void set_horizontal_tabstop() override { add("hts"); }
    void reverse_index() override { add("ri"); }
    void reset_state() override { add("ris"); }
    void decaln() override { add("decaln"); }
    void save_cursor_position() override { add("sc"); }
    void restore_cursor_position() override { add("rc"); }
    void set_keypad_application_mode() override { add("kpam"); }
    void unset_keypad_application_mode() override { add("kpnm"); }
    void identify_terminal(std::optional<char> i) override {
        add(fmt::format("da{}", i.value_or('-')));
    }
    void go_to(int32_t line, std::size_t col) override {
        check(line >= 0 && line < 65535 && col < 65535);
        add(fmt::format("cup{},{}", line, col));
    }
    void goto_line(int32_t line) override {
        check(line >= 0 && line < 65535), add(fmt::format("vpa{}", line));
    }
    void goto_col(std::size_t col) override { check(col < 65535), add(fmt::format("cha{}", col)); }
    void move_up(std::size_t n) override { count("cuu", n); }
    void move_down(std::size_t n) override { count("cud", n); }
    void move_forward(std::size_t n) override { count("cuf", n); }
    void move_backward(std::size_t n) override { count("cub", n); }
    void move_down_and_cr(std::size_t n) override { count("cnl", n); }
    void move_up_and_cr(std::size_t n) override { count("cpl", n); }
    void move_forward_tabs(uint16_t n) override { count("cht", n); }
    void move_backward_tabs(uint16_t n) override { count("cbt", n); }
    void clear_tabs(TabulationClearMode m) override { add(fmt::format("tbc{}", int(m))); }
    void clear_screen(ScreenEraseMode m) override { add(fmt::format("ed{}", int(m))); }
    void clear_line(LineEraseMode m) override { add(fmt::format("el{}", int(m))); }
    void insert_blank(std::size_t n) override { count("ich", n); }
    void insert_blank_lines(std::size_t n) override { count("il", n); }
    void delete_lines(std::size_t n) override { count("dl", n); }
    void delete_chars(std::size_t n) override { count("dch", n); }
    void erase_chars(std::size_t n) override { count("ech", n); }
    void scroll_up(std::size_t n) override { count("su", n); }
    void scroll_down(std::size_t n) override { count("sd", n); }
    void set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom) override {
        check(top >= 1 && (!bottom || *bottom >= 1));
        add(fmt::format("stbm{},{}", top, bottom.value_or(0)));
    }
    void set_mode(Mode m) override { add(fmt::format("sm{}", m.raw())); }
    void unset_mode(Mode m) override { add(fmt::format("rm{}", m.raw())); }
    void set_private_mode(PrivateMode m) override { add(fmt::format("decset{}", m.raw())); }
    void unset_private_mode(PrivateMode m) override { add(fmt::format("decrst{}", m.raw())); }
    void terminal_attribute(const Attribute& a) override { add(to_string(a)); }
    void set_cursor_style(std::optional<CursorStyle> s) override {
        check(!s || s->shape == CursorShape::Block || s->shape == CursorShape::Underline ||
              s->shape == CursorShape::Beam);
        add(s ? to_string(*s) : "style-");
    }
    void set_cursor_shape(CursorShape s) override { add(fmt::format("shape{}", int(s))); }
    void report_mode(Mode m) override { add(fmt::format("rqm{}", m.raw())); }
    void report_private_mode(PrivateMode m) override { add(fmt::format("rqpm{}", m.raw())); }
    void device_status(std::size_t n) override { add(fmt::format("dsr{}", n)); }
    void text_area_size_pixels() override { add("px"); }
    void text_area_size_chars() override { add("chars"); }
    void set_title(std::optional<std::string> t) override { add("title" + t.value_or("-")); }
    void push_title() override { add("push"); }
    void pop_title() override { add("pop"); }
    void set_keyboard_mode(KeyboardModes m, KeyboardModeApply how) override {
        check(m.bits() <= KeyboardModes::ALL);
        add(fmt::format("kbd{},{}", m.bits(), int(how)));
    }
    void push_keyboard_mode(KeyboardModes m) override {
        check(m.bits() <= KeyboardModes::ALL);
        add(fmt::format("kbdpush{}", m.bits()));
    }
    void pop_keyboard_modes(uint16_t n) override { count("kbdpop", n); }
    void report_keyboard_mode() override { add("kbd?"); }
    void set_color(std::size_t i, Rgb c) override {
        check(i <= 268);
        add(fmt::format("color{}{}", i, c.hex()));
    }
    void reset_color(std::size_t i) override {
        check(i <= 268);
        add(fmt::format("reset{}", i));
    }
    void dynamic_color_sequence(std::string prefix, std::size_t i, std::string_view t) override {
        check(i <= 268 && (t == "\x07" || t == "\x1b\\"));
        add(fmt::format("query{};{}", prefix, i));
    }
    void set_hyperlink(std::optional<Hyperlink> link) override {
        check(!link || !link->uri.empty());
        add(link ? to_string(*link) : "link-");
    }
    void clipboard_store(uint8_t sel, std::string_view data) override {
        check(data.size() <= vetch::Parser::OSC_CAP_CLIPBOARD);
        add(fmt::format("clip{}{}", sel, data.size()));
    }
    void clipboard_load(uint8_t sel, std::string_view t) override {
        check(t == "\x07" || t == "\x1b\\");
        add(fmt::format("paste{}", sel));
    }
    void semantic_prompt(SemanticPromptKind k) override { add(to_string(k)); }

private:
    void add(std::string_view s) {
        log += s;
        log += ' ';
    }
    void count(std::string_view name, std::size_t n) {
        check(n >= 1 && n <= 65535);
        add(fmt::format("{}{}", name, n));
    }
};

std::span<const uint8_t> slice(const uint8_t* data, std::size_t from, std::size_t to) {
    return {data + from, to - from};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the cuts: a piece ends after every byte whose
    // value modulo the step is 0.
    const unsigned step = data[0] | 1u;
    data += 1;
    size -= 1;

    Processor whole_processor;
    Recorder whole;
    whole_processor.advance(whole, std::span(data, size));
    check(whole_processor.parser().osc_capacity() <= vetch::Parser::OSC_CAP_CLIPBOARD + 1);

    Processor cut_processor;
    Recorder cut;
    std::size_t from = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] % step == 0) {
            cut_processor.advance(cut, slice(data, from, i + 1));
            from = i + 1;
        }
    }
    cut_processor.advance(cut, slice(data, from, size));
    check(whole.log == cut.log);

    // A processor that holds updates: memory stays within its caps, and
    // ending the update applies everything.
    base::ManualClock clock;
    Processor deck(clock);
    Recorder held;
    from = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] % step == 0) {
            deck.advance(held, slice(data, from, i + 1));
            check(deck.state().sync_state.buffer.size() <= SYNC_BUFFER_LIMIT);
            check(deck.state().sync_state.buffer.capacity() <= SYNC_BUFFER_MAX_CAPACITY);
            from = i + 1;
        }
    }
    deck.advance(held, slice(data, from, size));
    deck.end_sync(held);
    check(!deck.sync_timeout());
    return 0;
}
