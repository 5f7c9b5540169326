// Erasing, inserting, deleting, scrolling regions, the alignment pattern
// and the alternate screen.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

using term::Flags;

struct EraseCase {
    const char* name;
    std::string input;
    std::vector<std::string> screen;
};

// Every case starts from a 10x4 screen holding four lines of text with the
// cursor placed by the case.
constexpr const char* FILLED = "0123456789\r\nabcdefghij\r\nABCDEFGHIJ\r\nklmnopqrst";

class EraseTable : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseTable, Screen) {
    Screen s(10, 4);
    s.feed(FILLED).feed(GetParam().input);
    EXPECT_EQ(s.text(), GetParam().screen);
}

const EraseCase ERASE_CASES[] = {
    {"EraseBelow", "\x1b[2;4H\x1b[J", {"0123456789", "abc", "", ""}},
    {"EraseBelowOnLastLine", "\x1b[4;4H\x1b[0J", {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klm"}},
    {"EraseAbove", "\x1b[2;4H\x1b[1J", {"", "    efghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"EraseAll", "\x1b[2;4H\x1b[2J", {"", "", "", ""}},
    {"EraseLineRight", "\x1b[2;4H\x1b[K", {"0123456789", "abc", "ABCDEFGHIJ", "klmnopqrst"}},
    {"EraseLineLeft", "\x1b[2;4H\x1b[1K", {"0123456789", "    efghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"EraseLineAll", "\x1b[2;4H\x1b[2K", {"0123456789", "", "ABCDEFGHIJ", "klmnopqrst"}},
    {"EraseLineRightInPendingWrap",
     "\x1b[2;1Habcdefghij\x1b[K",
     {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"EraseChars", "\x1b[1;3H\x1b[3X", {"01   56789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"EraseCharsPastEnd",
     "\x1b[1;8H\x1b[20X",
     {"0123456", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"InsertBlank", "\x1b[1;3H\x1b[2@", {"01  234567", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"InsertBlankInLastColumn",
     "\x1b[1;10H\x1b[3@",
     {"012345678", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"DeleteChars", "\x1b[1;3H\x1b[2P", {"01456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"DeleteCharsToEnd", "\x1b[1;8H\x1b[5P", {"0123456", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"InsertLines", "\x1b[2;5H\x1b[L", {"0123456789", "", "abcdefghij", "ABCDEFGHIJ"}},
    {"DeleteLines", "\x1b[2;5H\x1b[2M", {"0123456789", "klmnopqrst", "", ""}},
    {"DeleteLinesInRegion",
     "\x1b[2;3r\x1b[2;1H\x1b[M",
     {"0123456789", "ABCDEFGHIJ", "", "klmnopqrst"}},
    {"InsertLinesOutsideRegion",
     "\x1b[2;3r\x1b[4;1H\x1b[L",
     {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"DeleteLinesOutsideRegion",
     "\x1b[2;3r\x1b[1;1H\x1b[M",
     {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}},
    {"ScrollUpRegion", "\x1b[2;3r\x1b[S", {"0123456789", "ABCDEFGHIJ", "", "klmnopqrst"}},
    {"ScrollDownRegion", "\x1b[2;3r\x1b[T", {"0123456789", "", "abcdefghij", "klmnopqrst"}},
    {"ScrollDownWholeScreen", "\x1b[2T", {"", "", "0123456789", "abcdefghij"}},
    {"ReverseIndexAtRegionTop",
     "\x1b[2;3r\x1b[2;1H\x1bM",
     {"0123456789", "", "abcdefghij", "klmnopqrst"}},
    {"AlignmentPattern",
     "\x1b[2;2H\x1b#8",
     {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}},
    {"ColumnModeBlanksAndHomes", "\x1b[2;3r\x1b[?3hX", {"X", "", "", ""}},
};

INSTANTIATE_TEST_SUITE_P(Term, EraseTable, ::testing::ValuesIn(ERASE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TermErase, ErasedCellsTakeTheBackground) {
    Screen s(10, 2);
    s.feed("abcdef\x1b[44m\x1b[1;3H\x1b[2X");
    EXPECT_EQ(s.term.grid[0][2].bg, vetch::ansi::Color(vetch::ansi::NamedColor::Blue));
    EXPECT_EQ(s.term.grid[0][2].fg, vetch::ansi::Color(vetch::ansi::NamedColor::Foreground));
    EXPECT_EQ(s.term.grid[0][4].bg, vetch::ansi::Color(vetch::ansi::NamedColor::Background));
}

TEST(TermErase, EraseAllOnPrimaryPushesTextIntoHistory) {
    Screen s(10, 6);
    s.feed("one\r\ntwo\r\nthree\x1b[2J");
    EXPECT_EQ(s.term.grid.history_size(), 3u);
    EXPECT_EQ(row_text(s.term.grid[-3]), "one");
    EXPECT_EQ(s.text(), std::vector<std::string>(6, ""));

    Screen empty(10, 6);
    empty.feed("\x1b[2J");
    EXPECT_EQ(empty.term.grid.history_size(), 0u);
}

TEST(TermErase, EraseAllOnAlternateScreenKeepsNoHistory) {
    Screen s(10, 4);
    s.feed("\x1b[?1049hone\r\ntwo\x1b[2J");
    EXPECT_EQ(s.term.grid.history_size(), 0u);
    EXPECT_EQ(s.text(), std::vector<std::string>(4, ""));
}

TEST(TermErase, EraseSavedDropsHistory) {
    Screen s(10, 2);
    s.feed("a\r\nb\r\nc\r\nd");
    ASSERT_EQ(s.term.grid.history_size(), 2u);
    s.term.selection =
        selection::Selection(selection::SelectionType::Simple, {-1, 0}, selection::Side::Left);
    s.term.reset_damage();
    s.feed("\x1b[3J");
    EXPECT_EQ(s.term.grid.history_size(), 0u);
    EXPECT_EQ(s.text(), (std::vector<std::string>{"c", "d"}));
    EXPECT_FALSE(s.term.selection.has_value());
    EXPECT_TRUE(s.term.damage_state.full);
}

TEST(TermErase, PartialEraseKeepsMarksAndResetDropsThem) {
    Screen s(10, 3);
    s.feed("\x1b]133;A\x07$ \r\n\x1b]133;A\x07$ ");
    s.feed("\x1b[1;1H\x1b[K");
    EXPECT_EQ(s.term.grid[0].marks, grid::RowMarks::PROMPT);
    s.feed("\x1b[J");  // line 1 is reset
    EXPECT_TRUE(s.term.grid[1].marks.is_empty());
}

TEST(TermErase, InvalidScrollingRegionsAreIgnored) {
    for (const char* seq : {"\x1b[5;5r", "\x1b[9;7r", "\x1b[30;40r"}) {
        Screen s(10, 24);
        s.feed("\x1b[3;3H").feed(seq);
        EXPECT_EQ(s.term.scroll_region, (grid::LineRange{0, 24})) << seq;
        EXPECT_EQ(s.cursor(), (Point{2, 2})) << seq;
    }
    Screen s(10, 24);
    s.feed("\x1b[3;3H\x1b[2;999r");
    EXPECT_EQ(s.term.scroll_region, (grid::LineRange{1, 24}));
    EXPECT_EQ(s.cursor(), (Point{0, 0}));
}

TEST(TermErase, AlignmentPatternKeepsCursorAndUsesDefaultColours) {
    Screen s(4, 2);
    s.feed("\x1b[41m\x1b[2;3H\x1b#8");
    EXPECT_EQ(s.cursor(), (Point{1, 2}));
    EXPECT_EQ(s.term.grid[0][0].bg, vetch::ansi::Color(vetch::ansi::NamedColor::Background));
}

TEST(TermScreens, AlternateScreenStartsBlankAndPrimaryComesBack) {
    Screen s(10, 3);
    s.feed("primary\x1b[44m\x1b[?1049h");
    EXPECT_TRUE(s.term.mode.contains(term::TermMode::ALT_SCREEN));
    EXPECT_EQ(s.text(), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(s.cursor(), (Point{0, 7}));
    EXPECT_EQ(s.term.grid[0][0].bg, vetch::ansi::Color(vetch::ansi::NamedColor::Blue));
    s.feed("\x1b[Halt\x1b[?1049h");  // a second enter does nothing
    EXPECT_EQ(s.text()[0], "alt");
    s.feed("\x1b[?1049l");
    EXPECT_FALSE(s.term.mode.contains(term::TermMode::ALT_SCREEN));
    EXPECT_EQ(s.text()[0], "primary");
    EXPECT_EQ(s.cursor(), (Point{0, 7}));
    s.feed("\x1b[?1049l");  // leaving again does nothing
    EXPECT_EQ(s.text()[0], "primary");
}

TEST(TermScreens, KeyboardStacksBelongToTheirScreen) {
    term::Config config;
    config.keyboard_protocol = true;
    Screen s(10, 3, config);
    s.feed("\x1b[>1u\x1b[?1049h");
    EXPECT_FALSE(s.term.mode.intersects(term::TermMode::KITTY_KEYBOARD_PROTOCOL));
    s.feed("\x1b[>4u\x1b[?u");
    EXPECT_EQ(s.replies(), "\x1b[?4u");
    s.feed("\x1b[?1049l");
    EXPECT_EQ(s.term.mode & term::TermMode::KITTY_KEYBOARD_PROTOCOL,
              term::TermMode::DISAMBIGUATE_ESC_CODES);
}

}  // namespace
}  // namespace kestrel_terminal::test
