// Modes, reports and the keyboard protocol.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

using term::TermMode;

struct ReplyCase {
    const char* name;
    std::string input;
    std::string reply;
};

class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTable, Reply) {
    term::Config config;
    config.keyboard_protocol = true;
    Screen s(80, 24, config);
    s.feed(GetParam().input);
    EXPECT_EQ(s.replies(), GetParam().reply);
}

const ReplyCase REPLY_CASES[] = {
    {"PrimaryDeviceAttributes", "\x1b[c", "\x1b[?6c"},
    {"PrimaryDeviceAttributesByEscZ", "\x1bZ", "\x1b[?6c"},
    {"SecondaryDeviceAttributes", "\x1b[>c", "\x1b[>0;2600;1c"},
    {"OtherIntermediateUnanswered", "\x1b[=c", ""},
    {"StatusOk", "\x1b[5n", "\x1b[0n"},
    {"CursorPositionTopLeft", "\x1b[6n", "\x1b[1;1R"},
    {"CursorPositionIgnoresOrigin", "\x1b[5;10r\x1b[?6h\x1b[6n", "\x1b[5;1R"},
    {"CursorPositionInPendingWrap", "\x1b[1;80Hx\x1b[6n", "\x1b[1;80R"},
    {"UnknownStatusUnanswered", "\x1b[7n", ""},
    {"TextAreaChars", "\x1b[18t", "\x1b[8;24;80t"},
    {"InsertModeSet", "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
    {"InsertModeReset", "\x1b[4$p", "\x1b[4;2$y"},
    {"UnknownAnsiMode", "\x1b[7$p", "\x1b[7;0$y"},
    {"UnknownAnsiMode12", "\x1b[12$p", "\x1b[12;0$y"},
    {"ColumnModeAlwaysZero", "\x1b[?3h\x1b[?3$p", "\x1b[?3;0$y"},
    {"SyncUpdateAlwaysTwo", "\x1b[?2026h\x1b[?2026$p", "\x1b[?2026;2$y"},
    {"BracketedPasteOff", "\x1b[?2004$p", "\x1b[?2004;2$y"},
    {"BracketedPasteOn", "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
    {"UnknownPrivateMode", "\x1b[?9999$p", "\x1b[?9999;0$y"},
    {"LineWrapOnByDefault", "\x1b[?7$p", "\x1b[?7;1$y"},
    {"AltScreenReport", "\x1b[?1049h\x1b[?1049$p", "\x1b[?1049;1$y"},
    {"BlinkingDefault", "\x1b[?12$p", "\x1b[?12;2$y"},
    {"BlinkingSet", "\x1b[?12h\x1b[?12$p", "\x1b[?12;1$y"},
    {"KeyboardReportEmpty", "\x1b[?u", "\x1b[?0u"},
    {"KeyboardReportTop", "\x1b[>1u\x1b[>5u\x1b[?u", "\x1b[?5u"},
    {"KeyboardSetDoesNotChangeStack", "\x1b[=1;1u\x1b[?u", "\x1b[?0u"},
    {"KeyboardPopAll", "\x1b[>1u\x1b[>3u\x1b[<10000u\x1b[?u", "\x1b[?0u"},
    {"KeyboardPopOne", "\x1b[>1u\x1b[>3u\x1b[<u\x1b[?u", "\x1b[?1u"},
};

INSTANTIATE_TEST_SUITE_P(Term, ReplyTable, ::testing::ValuesIn(REPLY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TermModes, MouseModesReplaceEachOther) {
    Screen s;
    s.feed("\x1b[?1000h\x1b[?1002h");
    EXPECT_EQ(s.term.mode & TermMode::MOUSE_MODE, TermMode::MOUSE_DRAG);
    s.feed("\x1b[?1000l");
    EXPECT_EQ(s.term.mode & TermMode::MOUSE_MODE, TermMode::MOUSE_DRAG);
    s.feed("\x1b[?1003h");
    EXPECT_EQ(s.term.mode & TermMode::MOUSE_MODE, TermMode::MOUSE_MOTION);
    EXPECT_EQ(s.event_names(), std::vector<std::string>(4, "MouseCursorDirty"));
}

TEST(TermModes, MouseEncodingsReplaceEachOther) {
    Screen s;
    s.feed("\x1b[?1005h\x1b[?1006h");
    EXPECT_TRUE(s.term.mode.contains(TermMode::SGR_MOUSE));
    EXPECT_FALSE(s.term.mode.contains(TermMode::UTF8_MOUSE));
    s.feed("\x1b[?1005h");
    EXPECT_FALSE(s.term.mode.contains(TermMode::SGR_MOUSE));
}

TEST(TermModes, PlainBitModes) {
    const std::pair<const char*, TermMode> cases[] = {
        {"1", TermMode::APP_CURSOR},       {"25", TermMode::SHOW_CURSOR},
        {"1004", TermMode::FOCUS_IN_OUT},  {"1007", TermMode::ALTERNATE_SCROLL},
        {"1042", TermMode::URGENCY_HINTS}, {"2004", TermMode::BRACKETED_PASTE},
        {"7", TermMode::LINE_WRAP},
    };
    for (auto [number, bit] : cases) {
        Screen s;
        s.feed(std::string("\x1b[?") + number + "h");
        EXPECT_TRUE(s.term.mode.contains(bit)) << number;
        s.feed(std::string("\x1b[?") + number + "l");
        EXPECT_FALSE(s.term.mode.contains(bit)) << number;
    }
    Screen s;
    s.feed("\x1b=");
    EXPECT_TRUE(s.term.mode.contains(TermMode::APP_KEYPAD));
    s.feed("\x1b>");
    EXPECT_FALSE(s.term.mode.contains(TermMode::APP_KEYPAD));
}

TEST(TermModes, OriginHomesOnSetAndStaysOnReset) {
    Screen s(10, 10);
    s.feed("\x1b[4;8r\x1b[6;6H\x1b[?6h");
    EXPECT_EQ(s.cursor(), (Point{3, 0}));
    s.feed("\x1b[2;2H\x1b[?6l");
    EXPECT_EQ(s.cursor(), (Point{4, 1}));
}

TEST(TermModes, LeavingInsertModeDamagesEverything) {
    Screen s;
    s.feed("\x1b[4h");
    s.term.reset_damage();
    s.feed("\x1b[4l");
    EXPECT_TRUE(s.term.damage_state.full);
}

TEST(TermModes, BlinkingQueryStoresDefaultStyle) {
    Screen s;
    EXPECT_FALSE(s.term.cursor_style.has_value());
    s.feed("\x1b[?12$p");
    ASSERT_TRUE(s.term.cursor_style.has_value());
    EXPECT_EQ(*s.term.cursor_style,
              (vetch::ansi::CursorStyle{vetch::ansi::CursorShape::Block, false}));
}

TEST(TermModes, CursorStyleAndShape) {
    Screen s;
    s.feed("\x1b[5 q");
    EXPECT_EQ(s.term.cursor_style,
              (vetch::ansi::CursorStyle{vetch::ansi::CursorShape::Beam, true}));
    s.feed("\x1b]50;CursorShape=2\x07");
    EXPECT_EQ(s.term.cursor_style,
              (vetch::ansi::CursorStyle{vetch::ansi::CursorShape::Underline, true}));
    s.feed("\x1b[0 q");
    EXPECT_FALSE(s.term.cursor_style.has_value());
    EXPECT_EQ(s.event_names(),
              (std::vector<std::string>{"CursorBlinkingChange", "CursorBlinkingChange"}));
}

TEST(TermModes, KeyboardProtocolOffIgnoresEverything) {
    Screen s;  // the default configuration leaves the protocol off
    s.feed("\x1b[>1u\x1b[=3u\x1b[?u");
    EXPECT_EQ(s.replies(), "");
    EXPECT_FALSE(s.term.mode.intersects(TermMode::KITTY_KEYBOARD_PROTOCOL));
    EXPECT_TRUE(s.term.keyboard_mode_stack.empty());
}

TEST(TermModes, KeyboardModeApplication) {
    term::Config config;
    config.keyboard_protocol = true;
    Screen s(10, 5, config);
    s.feed("\x1b[>1u");
    EXPECT_EQ(s.term.mode.bits() & 0x7C0000u, 0x40000u);
    s.feed("\x1b[=6;2u");
    EXPECT_EQ(s.term.mode.bits() & 0x7C0000u, 0x7u << 18);
    s.feed("\x1b[=2;3u");
    EXPECT_EQ(s.term.mode.bits() & 0x7C0000u, 0x5u << 18);
    EXPECT_EQ(s.term.keyboard_mode_stack.size(), 1u);
}

TEST(TermModes, KeyboardStackKeepsNewest4096) {
    term::Config config;
    config.keyboard_protocol = true;
    Screen s(10, 5, config);
    for (int i = 0; i < 5000; ++i) s.feed(i == 4999 ? "\x1b[>9u" : "\x1b[>1u");
    EXPECT_EQ(s.term.keyboard_mode_stack.size(), term::MAX_STACK_DEPTH);
    s.feed("\x1b[?u");
    EXPECT_EQ(s.replies(), "\x1b[?9u");
}

TEST(TermModes, FullResetRestoresDefaults) {
    term::Config config;
    config.keyboard_protocol = true;
    Screen s(10, 3, config);
    s.feed("\x1b]4;1;#ff0000\x07\x1b]2;t\x07\x1b[22t\x1b[>1u\x1b[?2004h\x1b[2;3r");
    s.feed("text\x1b[?1049halt\x1b[5 q");
    s.term.mode.insert(TermMode::VI);
    s.clear_events();
    s.feed(
        "\x1b"
        "c\x1b[?u");
    EXPECT_EQ(s.term.mode, term::INITIAL_MODE | TermMode::VI);
    EXPECT_EQ(s.text(), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(s.term.grid.history_size(), 0u);
    EXPECT_TRUE(s.term.colors[1].has_value());  // the palette survives
    EXPECT_TRUE(s.term.title_stack.empty());
    EXPECT_FALSE(s.term.title.has_value());
    EXPECT_FALSE(s.term.cursor_style.has_value());
    EXPECT_EQ(s.term.scroll_region, (grid::LineRange{0, 3}));
    EXPECT_EQ(s.event_names(),
              (std::vector<std::string>{"CursorBlinkingChange", "PtyWrite(\x1b[?0u)"}));
}

}  // namespace
}  // namespace kestrel_terminal::test
