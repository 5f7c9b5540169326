// Printing and cursor motion: bytes in, screen text and cursor out.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

using term::Flags;

struct TextCase {
    const char* name;
    std::size_t columns;
    std::size_t lines;
    std::string input;
    std::vector<std::string> screen;
    Point cursor;
    bool pending_wrap = false;
};

class TextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTable, ScreenAndCursor) {
    const auto& c = GetParam();
    Screen s(c.columns, c.lines);
    s.feed(c.input);
    EXPECT_EQ(s.text(), c.screen);
    EXPECT_EQ(s.cursor(), c.cursor);
    EXPECT_EQ(s.term.grid.cursor.input_needs_wrap, c.pending_wrap);
}

const TextCase TEXT_CASES[] = {
    {"FillLineLeavesPendingWrap", 4, 2, "abcd", {"abcd", ""}, {0, 3}, true},
    {"FifthCharacterWraps", 4, 2, "abcde", {"abcd", "e"}, {1, 1}},
    {"WrapAtBottomScrolls", 3, 2, "abcdefg", {"def", "g"}, {1, 1}},
    {"NoLineWrapOverwritesLastCell", 4, 2, "\x1b[?7labcdef", {"abcf", ""}, {0, 3}, true},
    {"CarriageReturnClearsPendingWrap", 4, 2, "abcd\rX", {"Xbcd", ""}, {0, 1}},
    {"LinefeedKeepsColumn", 5, 3, "ab\ncd", {"ab", "  cd", ""}, {1, 4}},
    {"BackspaceAtColumnZero", 5, 2, "\bx", {"x", ""}, {0, 1}},
    {"BackspaceInPendingWrap", 3, 2, "abc\bX", {"aXc", ""}, {0, 2}},
    {"CursorPosition", 10, 5, "\x1b[3;4Hx", {"", "", "   x", "", ""}, {2, 4}},
    {"CursorPositionClamped", 10, 5, "\x1b[99;99Hx", {"", "", "", "", "         x"}, {4, 9}, true},
    {"RelativeMoves",
     10,
     5,
     "\x1b[3;5H\x1b[2A\x1b[3D\x1b[1B\x1b[6Cx",
     {"", "       x", "", "", ""},
     {1, 8}},
    {"NextAndPreviousLine", 10, 5, "\x1b[3;5H\x1b[Ea\x1b[2Fb", {"", "b", "", "a", ""}, {1, 1}},
    {"LineAbsoluteKeepsColumn", 10, 5, "abc\x1b[4dx", {"abc", "", "", "   x", ""}, {3, 4}},
    {"ColumnAbsolute", 10, 5, "abc\x1b[7Gx", {"abc   x", "", "", "", ""}, {0, 7}},
    {"ReverseIndexAtTopScrollsDown", 5, 3, "a\r\nb\x1b[H\x1bMc", {"c", "a", "b"}, {0, 1}},
    {"SaveRestoreCursor",
     10,
     3,
     "ab\x1b"
     "7\x1b[3;3Hxy\x1b"
     "8z",
     {"abz", "", "  xy"},
     {0, 3}},
    {"RestoreWithoutSaveGoesHome",
     10,
     3,
     "abc\x1b"
     "8z",
     {"zbc", "", ""},
     {0, 1}},
    {"IndexAndNextLine",
     5,
     3,
     "ab\x1b"
     "Dc\x1b"
     "Ed",
     {"ab", "  c", "d"},
     {2, 1}},
    {"LineDrawingCharset", 5, 1, "\x1b(0qx\x1b(Bq", {"─│q"}, {0, 3}},
    {"ShiftOutUsesG1", 5, 1, "\x1b)0q\x0eq\x0fq", {"q─q"}, {0, 3}},
    {"TabStopsEveryEight", 20, 1, "\tx\ty", {"        x       y"}, {0, 17}},
    {"TabWithoutStopsGoesToLastColumn", 12, 1, "\x1b[3g\tx", {"           x"}, {0, 11}, true},
    {"TabInPendingWrapOnlyWraps", 4, 2, "abcd\tx", {"abcd", "x"}, {1, 1}},
    {"SetTabStop", 20, 1, "\x1b[3G\x1bH\r\tx", {"  x"}, {0, 3}},
    {"ForwardAndBackwardTabs", 30, 1, "\x1b[3Ia\x1b[2Zb", {"                b       a"}, {0, 17}},
    {"BackwardTabWithoutStopsStays", 30, 1, "\x1b[3g\x1b[5G\x1b[Zx", {"    x"}, {0, 5}},
    {"ScrollRegionLinefeed", 5, 4, "\x1b[2;3r\x1b[3;1Ha\nb", {"", "a", " b", ""}, {2, 2}},
    {"LinefeedBelowRegionAtBottomDoesNothing",
     5,
     4,
     "\x1b[1;2r\x1b[4;1Ha\nb",
     {"", "", "", "ab"},
     {3, 2}},
    {"OriginModeHomesToRegion",
     5,
     6,
     "\x1b[3;5r\x1b[?6hx\x1b[9;1Hy",
     {"", "", "x", "", "y", ""},
     {4, 1}},
    {"OriginModeMoveUpStopsAtRegionTop",
     5,
     6,
     "\x1b[3;5r\x1b[?6h\x1b[2;1H\x1b[Ax\x1b[A\x1b[Ay",
     {"", "", "xy", "", "", ""},
     {2, 2}},
    {"RepeatPrecedingCharacter", 10, 1, "ab\x1b[3b", {"abbbb"}, {0, 5}},
};

INSTANTIATE_TEST_SUITE_P(Term, TextTable, ::testing::ValuesIn(TEXT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TermText, WrapSetsWraplineOnLastCell) {
    Screen s(2, 3);
    s.feed("abc");
    EXPECT_TRUE(s.term.grid[0][1].flags.contains(Flags::WRAPLINE));
    EXPECT_FALSE(s.term.grid[1][0].flags.contains(Flags::WRAPLINE));
}

TEST(TermText, WideCharacterTakesTwoCells) {
    Screen s(6, 2);
    s.feed("a漢b");
    const auto& row = s.term.grid[0];
    EXPECT_EQ(row[1].c, U'漢');
    EXPECT_TRUE(row[1].flags.contains(Flags::WIDE_CHAR));
    EXPECT_TRUE(row[2].flags.contains(Flags::WIDE_CHAR_SPACER));
    EXPECT_EQ(row[3].c, U'b');
    EXPECT_EQ(s.cursor(), (Point{0, 4}));
}

TEST(TermText, WideCharacterInLastColumnWrapsWithLeadingSpacer) {
    Screen s(5, 2);
    s.feed("abcd漢");
    EXPECT_TRUE(s.term.grid[0][4].flags.contains(Flags::LEADING_WIDE_CHAR_SPACER));
    EXPECT_TRUE(s.term.grid[0][4].flags.contains(Flags::WRAPLINE));
    EXPECT_EQ(s.term.grid[1][0].c, U'漢');
    EXPECT_TRUE(s.term.grid[1][1].flags.contains(Flags::WIDE_CHAR_SPACER));
    EXPECT_EQ(s.cursor(), (Point{1, 2}));
    // The template keeps no trace of the spacer flags.
    EXPECT_TRUE(s.term.grid.cursor.template_cell.flags.is_empty());
}

TEST(TermText, WideCharacterWithoutLineWrapIsDropped) {
    Screen s(5, 2);
    s.feed("\x1b[?7labcd漢");
    EXPECT_EQ(s.text()[0], "abcd");
    EXPECT_TRUE(s.term.grid.cursor.input_needs_wrap);
    EXPECT_EQ(s.cursor(), (Point{0, 4}));
}

TEST(TermText, OverwritingHalfOfAWideCharacterUndoesThePair) {
    Screen right(6, 1);
    right.feed("漢\x1b[2Gx");  // onto the spacer
    EXPECT_EQ(right.term.grid[0][0].c, U' ');
    EXPECT_FALSE(right.term.grid[0][0].flags.contains(Flags::WIDE_CHAR));
    EXPECT_EQ(right.text()[0], " x");

    Screen left(6, 1);
    left.feed("漢\x1b[1Gx");  // onto the character
    EXPECT_FALSE(left.term.grid[0][1].flags.contains(Flags::WIDE_CHAR_SPACER));
    EXPECT_EQ(left.text()[0], "x");
}

// A wide character written over cells of other wide pairs undoes each pair
// it cuts: no spacer is left without its character, nor a character without
// its spacer. W marks a wide character, s its spacer.
TEST(TermText, WideCharacterOverOtherWidePairs) {
    struct Case {
        const char* input;
        const char* text;
        const char* pairs;
    };
    const Case cases[] = {
        {"漢字\x1b[1G語", "語字", "WsWs.."}, {"漢字\x1b[2G語", " 語", ".Ws..."},
        {"漢字\x1b[3G語", "漢語", "WsWs.."}, {"a漢字\x1b[1G語", "語 字", "Ws.Ws."},
        {"ab漢\x1b[2G語", "a語", ".Ws..."},  {"abcdef\x1b[3G語", "ab語ef", "..Ws.."},
    };
    for (const Case& c : cases) {
        Screen s(6, 1);
        s.feed(c.input);
        EXPECT_EQ(s.line(0), c.text) << c.input;
        std::string pairs;
        for (const auto& cell : s.term.grid[0].cells()) {
            pairs += cell.flags.contains(Flags::WIDE_CHAR)          ? 'W'
                     : cell.flags.contains(Flags::WIDE_CHAR_SPACER) ? 's'
                                                                    : '.';
        }
        EXPECT_EQ(pairs, c.pairs) << c.input;
    }
}

TEST(TermText, CombiningCharacterAttachesToBaseOfWideCharacter) {
    Screen s(6, 1);
    s.feed("漢\u0301");
    EXPECT_EQ(s.term.grid[0][0].zerowidth().size(), 1u);
    EXPECT_TRUE(s.term.grid[0][1].zerowidth().empty());

    Screen first(6, 1);
    first.feed("\u0301");
    EXPECT_EQ(first.term.grid[0][0].zerowidth().size(), 1u);
    EXPECT_EQ(first.cursor(), (Point{0, 0}));
}

TEST(TermText, CombiningCharactersPerCellAreCapped) {
    Screen s(6, 1);
    std::string input = "e";
    for (int i = 0; i < 1000; ++i) input += "\u0301";
    s.feed(input);
    EXPECT_EQ(s.term.grid[0][0].zerowidth().size(), term::MAX_ZEROWIDTH_PER_CELL);
}

TEST(TermText, InsertModeShiftsTheLine) {
    Screen s(6, 1);
    s.feed("abcdef\r\x1b[4hXY");
    EXPECT_EQ(s.text()[0], "XYabcd");
    // At the edge there is no room to shift: the character overwrites.
    Screen edge(4, 1);
    edge.feed("abcd\x1b[4h\x1b[4GZ");
    EXPECT_EQ(edge.text()[0], "abcZ");
}

TEST(TermText, SpaceUnderTabBecomesTab) {
    Screen s(20, 1);
    s.feed("a\x1b[1G\x1b[C\t");
    EXPECT_EQ(s.term.grid[0][1].c, U'\t');
    Screen keep(20, 1);
    keep.feed("ab\x1b[2G\t");
    EXPECT_EQ(keep.term.grid[0][1].c, U'b');
}

TEST(TermText, AsciiRunMatchesCharacterByCharacter) {
    // The fast path for printable runs must leave exactly what single
    // characters leave, across wraps, wide pairs and scrolling.
    const std::string input =
        "\x1b[31mhello 漢字 world\x1b[0m and a long line that wraps around\r\nmore";
    Screen whole(7, 3);
    whole.feed(input);
    Screen bytes(7, 3);
    for (char ch : input) bytes.feed(std::string_view(&ch, 1));
    EXPECT_EQ(dump(whole.term), dump(bytes.term));
}

TEST(TermText, RepeatIsClampedToTheScreen) {
    Screen s(10, 3);
    s.feed("x\x1b[65535b");
    // 30 cells fit on the screen; the history receives at most one
    // screenful more than that.
    EXPECT_EQ(s.term.repeat_limit(), 30u);
    EXPECT_LE(s.term.grid.history_size(), 3u);
    EXPECT_EQ(s.text(), (std::vector<std::string>{"xxxxxxxxxx", "xxxxxxxxxx", "x"}));
}

TEST(TermText, BellSendsEvent) {
    Screen s;
    s.feed("\x07");
    EXPECT_EQ(s.event_names(), (std::vector<std::string>{"Bell"}));
}

}  // namespace
}  // namespace kestrel_terminal::test
