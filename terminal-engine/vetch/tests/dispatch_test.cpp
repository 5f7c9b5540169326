// Byte sequences through a processor to the handler calls they make.
#include <gtest/gtest.h>

#include <memory>

#include "base/log.hpp"
#include "recording_handler.hpp"
#include "vetch/processor.hpp"

namespace vetch::ansi {
namespace {

using testing::RecordingHandler;

struct Case {
    std::string_view bytes;
    std::string_view calls;  // joined with " | "; empty for none
};

std::string run(std::string_view bytes) {
    Processor processor;
    RecordingHandler handler;
    processor.advance(handler, bytes);
    return handler.joined();
}

void check_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.bytes), c.calls)
            << "bytes: " << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Dispatch, ControlsAndEscapes) {
    check_table({
        {"a\x07\x08\t\n\x0b\x0c\r",
         "input(a) | bell | backspace | put_tab(1) | linefeed | linefeed | linefeed | "
         "carriage_return"},
        {"\x0e\x0f\x1a", "set_active_charset(G1) | set_active_charset(G0) | substitute"},
        {"\x01\x1c", ""},
        {"\x1b(0\x1b)B\x1b*0\x1b+B",
         "configure_charset(G0, SpecialCharacterAndLineDrawing) | configure_charset(G1, Ascii) | "
         "configure_charset(G2, SpecialCharacterAndLineDrawing) | configure_charset(G3, Ascii)"},
        {"\x1b-B\x1b((B", ""},
        {"\x1b"
         "D\x1b"
         "E",
         "linefeed | linefeed | carriage_return"},
        {"\x1bH\x1bM\x1bZ\x1b"
         "c",
         "set_horizontal_tabstop | reverse_index | identify_terminal(None) | reset_state"},
        {"\x1b"
         "7\x1b"
         "8\x1b#8\x1b=\x1b>\x1b\\",
         "save_cursor_position | restore_cursor_position | decaln | set_keypad_application_mode | "
         "unset_keypad_application_mode"},
        {"\x1b#9\x1bQ", ""},
        // A C1 control, raw or encoded, lands with the controls it cannot reach.
        {"\xc2\x85\x9b", ""},
    });
}

TEST(Dispatch, CursorAndEditingDefaults) {
    check_table({
        {"\x1b[A\x1b[0A\x1b[1A\x1b[5A", "move_up(1) | move_up(1) | move_up(1) | move_up(5)"},
        {"\x1b[B\x1b[3e\x1b[C\x1b[2a\x1b[D",
         "move_down(1) | move_down(3) | move_forward(1) | move_forward(2) | move_backward(1)"},
        {"\x1b[E\x1b[2F", "move_down_and_cr(1) | move_up_and_cr(2)"},
        {"\x1b[;5H\x1b[H\x1b[3;7f", "go_to(0, 4) | go_to(0, 0) | go_to(2, 6)"},
        {"\x1b[G\x1b[10`\x1b[d\x1b[4d", "goto_col(0) | goto_col(9) | goto_line(0) | goto_line(3)"},
        {"\x1b[I\x1b[3Z", "move_forward_tabs(1) | move_backward_tabs(3)"},
        {"\x1b[J\x1b[1J\x1b[2J\x1b[3J\x1b[4J",
         "clear_screen(Below) | clear_screen(Above) | clear_screen(All) | clear_screen(Saved)"},
        {"\x1b[K\x1b[1K\x1b[2K\x1b[3K", "clear_line(Right) | clear_line(Left) | clear_line(All)"},
        {"\x1b[g\x1b[3g\x1b[2g", "clear_tabs(Current) | clear_tabs(All)"},
        {"\x1b[@\x1b[2L\x1b[M\x1b[4P\x1b[S\x1b[2T\x1b[X",
         "insert_blank(1) | insert_blank_lines(2) | delete_lines(1) | delete_chars(4) | "
         "scroll_up(1) | scroll_down(2) | erase_chars(1)"},
        {"\x1b[2;0r\x1b[r\x1b[3;9r",
         "set_scrolling_region(2, None) | set_scrolling_region(1, None) | set_scrolling_region(3, "
         "9)"},
        {"\x1b[s\x1b[u", "save_cursor_position | restore_cursor_position"},
        {"\x1b[999999A", "move_up(65535)"},
        // Intermediates must match exactly.
        {"\x1b[?A\x1b[ H\x1b[>J", ""},
    });
}

TEST(Dispatch, Modes) {
    check_table({
        {"\x1b[?1049h", "set_private_mode(Named(SwapScreenAndSetRestoreCursor))"},
        {"\x1b[?9999h", "set_private_mode(Unknown(9999))"},
        {"\x1b[>1049h", ""},
        {"\x1b[1;1049h", "set_mode(Unknown(1)) | set_mode(Unknown(1049))"},
        {"\x1b[4h\x1b[20l", "set_mode(Named(Insert)) | unset_mode(Named(LineFeedNewLine))"},
        {"\x1b[?25;1l",
         "unset_private_mode(Named(ShowCursor)) | unset_private_mode(Named(CursorKeys))"},
        {"\x1b[4$p\x1b[?2026$p",
         "report_mode(Named(Insert)) | report_private_mode(Named(SyncUpdate))"},
        {"\x1b[$p", "report_mode(Unknown(0))"},
    });
}

TEST(Dispatch, ReportsAndStyles) {
    check_table({
        {"\x1b[c\x1b[0c\x1b[>c\x1b[1c",
         "identify_terminal(None) | identify_terminal(None) | identify_terminal(>)"},
        {"\x1b[5n\x1b[n", "device_status(5) | device_status(0)"},
        {"\x1b[14t\x1b[18t\x1b[22t\x1b[23t\x1b[t\x1b[8t",
         "text_area_size_pixels | text_area_size_chars | push_title | pop_title"},
        {"\x1b[2 q", "set_cursor_style(CursorStyle { shape: Block, blinking: false })"},
        {"\x1b[5 q", "set_cursor_style(CursorStyle { shape: Beam, blinking: true })"},
        {"\x1b[3 q\x1b[0 q\x1b[7 q",
         "set_cursor_style(CursorStyle { shape: Underline, blinking: true }) | "
         "set_cursor_style(None)"},
        {"\x1b[= 5;2u", ""},
        {"\x1b[=5;2u",
         "set_keyboard_mode(KeyboardModes(DISAMBIGUATE_ESC_CODES | REPORT_ALTERNATE_KEYS), Union)"},
        {"\x1b[=33u", "set_keyboard_mode(KeyboardModes(DISAMBIGUATE_ESC_CODES), Replace)"},
        {"\x1b[=2;3u", "set_keyboard_mode(KeyboardModes(REPORT_EVENT_TYPES), Difference)"},
        {"\x1b[>1u\x1b[<u\x1b[<3u\x1b[?u",
         "push_keyboard_mode(KeyboardModes(DISAMBIGUATE_ESC_CODES)) | pop_keyboard_modes(1) | "
         "pop_keyboard_modes(3) | report_keyboard_mode"},
        // Accepted without an operation, or refused: no call either way.
        {"\x1b[1;2 k\x1b[>4;2m\x1b[?4m\x1b[?5W\x1b[?6W\x1b[3 k", ""},
    });
}

TEST(Dispatch, Sgr) {
    check_table({
        {"\x1b[m", "terminal_attribute(Reset)"},
        {"\x1b[1;31;42m",
         "terminal_attribute(Bold) | terminal_attribute(Foreground(Named(Red))) | "
         "terminal_attribute(Background(Named(Green)))"},
        {"\x1b[38;2;10;20;30m",
         "terminal_attribute(Foreground(Spec(Rgb { r: 10, g: 20, b: 30 })))"},
        {"\x1b[38:2:10:20:30m",
         "terminal_attribute(Foreground(Spec(Rgb { r: 10, g: 20, b: 30 })))"},
        {"\x1b[38:2:0:10:20:30m",
         "terminal_attribute(Foreground(Spec(Rgb { r: 10, g: 20, b: 30 })))"},
        {"\x1b[38:5:300m", ""},
        {"\x1b[38;5;300;1m", "terminal_attribute(Bold)"},
        {"\x1b[48;5;196m", "terminal_attribute(Background(Indexed(196)))"},
        {"\x1b[4:3m\x1b[4:0m\x1b[4:9m\x1b[4:1:2m",
         "terminal_attribute(Undercurl) | terminal_attribute(CancelUnderline) | "
         "terminal_attribute(Underline) | terminal_attribute(Underline)"},
        {"\x1b[58:5:9m\x1b[59m",
         "terminal_attribute(UnderlineColor(Some(Indexed(9)))) | "
         "terminal_attribute(UnderlineColor(None))"},
        {"\x1b[39;49;97;100m",
         "terminal_attribute(Foreground(Named(Foreground))) | "
         "terminal_attribute(Background(Named(Background))) | "
         "terminal_attribute(Foreground(Named(BrightWhite))) | "
         "terminal_attribute(Background(Named(BrightBlack)))"},
        {"\x1b[2;3;5;6;7;8;9;21;22;23;24;25;27;28;29m",
         "terminal_attribute(Dim) | terminal_attribute(Italic) | terminal_attribute(BlinkSlow) | "
         "terminal_attribute(BlinkFast) | terminal_attribute(Reverse) | terminal_attribute(Hidden) "
         "| terminal_attribute(Strike) | terminal_attribute(CancelBold) | "
         "terminal_attribute(CancelBoldDim) | terminal_attribute(CancelItalic) | "
         "terminal_attribute(CancelUnderline) | terminal_attribute(CancelBlink) | "
         "terminal_attribute(CancelReverse) | terminal_attribute(CancelHidden) | "
         "terminal_attribute(CancelStrike)"},
        {"\x1b[26;1:2;38m", ""},
    });
}

TEST(Dispatch, Repeat) {
    check_table({
        {"x\x1b[3b", "input(x) | input(x) | input(x) | input(x)"},
        {"\x1b[b", ""},
        {"\xc3\xa9\x1b[b", "input(U+00E9) | input(U+00E9)"},
    });
}

TEST(Dispatch, RepeatIsClampedToWhatTheHandlerCanShow) {
    Processor processor;
    RecordingHandler handler;
    handler.limit = 6;
    processor.advance(handler, "y\x1b[65535b");
    EXPECT_EQ(handler.calls.size(), 7u);
    handler.calls.clear();
    processor.advance(handler, "\x1b[4b");
    EXPECT_EQ(handler.calls.size(), 4u);
}

TEST(Dispatch, OscStrings) {
    check_table({
        {"\x1b]0;a;b\x07", "set_title(a;b)"},
        {"\x1b]2; spaced \x1b\\", "set_title(spaced)"},
        {"\x1b]0;ok;\xff\x07", "set_title(ok)"},
        {"\x1b]0\x07\x1b];x\x07", ""},
        {"\x1b]4;1;?\x07", "dynamic_color_sequence(4;1, 1, BEL)"},
        {"\x1b]4;1;?\x1b\\", "dynamic_color_sequence(4;1, 1, ST)"},
        {"\x1b]4;1;#ff0000;300;#00ff00;2;rgb:0/f/0\x07",
         "set_color(1, #ff0000) | set_color(2, #00ff00)"},
        {"\x1b]4;1\x07\x1b]4;1;#fff;2\x07", ""},
        {"\x1b]10;?;?\x07",
         "dynamic_color_sequence(10, 256, BEL) | dynamic_color_sequence(11, 257, BEL)"},
        {"\x1b]12;?;?\x07", "dynamic_color_sequence(12, 258, BEL)"},
        {"\x1b]11;#102030\x07", "set_color(257, #102030)"},
        {"\x1b]52;;?\x07", "clipboard_load(c, BEL)"},
        {"\x1b]52;p;aGk=;extra\x1b\\", "clipboard_store(p, aGk=)"},
        {"\x1b]52;c\x07", ""},
        {"\x1b]8;id=a;x;y\x07", "set_hyperlink(Hyperlink { id: Some(\"a\"), uri: \"x;y\" })"},
        {"\x1b]8;foo=1:id=b;http://h/\x07",
         "set_hyperlink(Hyperlink { id: Some(\"b\"), uri: \"http://h/\" })"},
        {"\x1b]8;;http://h/\x07", "set_hyperlink(Hyperlink { id: None, uri: \"http://h/\" })"},
        {"\x1b]8;;\x07", "set_hyperlink(None)"},
        {"\x1b]8;id=a\x07", ""},
        {"\x1b]112\x07\x1b]110\x07", "reset_color(258) | reset_color(256)"},
        {"\x1b]104;3;x;4\x07", "reset_color(3) | reset_color(4)"},
        {"\x1b]50;CursorShape=1\x07\x1b]50;CursorShape=2\x07\x1b]50;CursorShape=9\x07",
         "set_cursor_shape(Beam) | set_cursor_shape(Underline)"},
        {"\x1b]133;A\x07\x1b]633;D;1\x07",
         "semantic_prompt(PromptStart) | semantic_prompt(CommandEnd(Some(Failed)))"},
        {"\x1b]133;Q\x07\x1b]22;pointer\x07\x1b]7;file:///\x07", ""},
    });
}

TEST(Dispatch, ResetColorWithoutIndexesResetsThePalette) {
    for (std::string_view bytes : {"\x1b]104\x07", "\x1b]104;\x07"}) {
        Processor processor;
        RecordingHandler handler;
        processor.advance(handler, bytes);
        ASSERT_EQ(handler.calls.size(), 256u);
        EXPECT_EQ(handler.calls.front(), "reset_color(0)");
        EXPECT_EQ(handler.calls.back(), "reset_color(255)");
    }
}

struct LogCase {
    std::string_view bytes;
    std::string_view line;
};

TEST(Dispatch, UnknownSequencesAreLoggedAtDebug) {
    const std::vector<LogCase> cases = {
        {"\x1b[4J", "[Unhandled CSI] action='J', params=[4], intermediates=[]"},
        {"\x1b[1c", "[Unhandled CSI] action='c', params=[1], intermediates=[]"},
        {"\x1b[>1;2:3h", "[Unhandled CSI] action='h', params=[1;2:3], intermediates=[62]"},
        {"\x1b[b", "tried to repeat with no preceding char"},
        {"\x01", "[unhandled] execute byte=01"},
        {"\x1b(Q", "[unhandled] esc_dispatch ints=[40], byte='Q' (51)"},
        {"\x1b]0\x07", "[unhandled osc_dispatch]: [['0',],] at line 1426"},
        {"\x1b]12;?;?\x07", "[unhandled osc_dispatch]: [['1','2',],['?',],['?',],] at line 1426"},
        {"\x1b]22;nope\x07", "[osc 22] unrecognized cursor icon shape: \"nope\""},
        {"\x1bP1$qm\x1b\\", "[unhandled hook] params=[1], ints: [36], ignore: false, action: 'q'"},
        {"\x1bP1$qm\x1b\\", "[unhandled put] byte=109"},
        {"\x1bP1$qm\x1b\\", "[unhandled unhook]"},
    };
    for (const LogCase& c : cases) {
        auto logger = std::make_shared<base::log::CaptureLogger>(base::log::Level::Debug);
        base::log::ScopedLogger scope(logger);
        run(c.bytes);
        const auto lines = logger->lines();
        bool found = false;
        for (const auto& line : lines) {
            EXPECT_EQ(line.target, "vetch::ansi");
            EXPECT_EQ(line.level, base::log::Level::Debug);
            found = found || line.message == c.line;
        }
        EXPECT_TRUE(found) << "no line " << c.line << " among " << lines.size();
    }
}

TEST(Dispatch, ParserLimitSendsCsiToTheLog) {
    auto logger = std::make_shared<base::log::CaptureLogger>(base::log::Level::Debug);
    base::log::ScopedLogger scope(logger);
    std::string many = "\x1b[";
    for (int i = 0; i < 33; ++i) many += "1;";
    many += "A";
    EXPECT_EQ(run(many), "");
    EXPECT_TRUE(logger->contains("[Unhandled CSI] action='A'"));
}

}  // namespace
}  // namespace vetch::ansi
