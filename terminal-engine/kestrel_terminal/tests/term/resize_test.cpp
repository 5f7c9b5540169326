// Resizing through the terminal: reflow of the primary screen only, the
// region, tab stops and damage.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

TEST(TermResize, ReflowsPrimaryAndKeepsCursorAtItsText) {
    Screen s(10, 3);
    s.feed("0123456789abcde");
    s.term.resize(5, 3);
    EXPECT_EQ(s.text(), (std::vector<std::string>{"56789", "abcde", ""}));
    EXPECT_EQ(s.term.grid.history_size(), 1u);
    s.term.resize(20, 3);
    EXPECT_EQ(s.text(), (std::vector<std::string>{"0123456789abcde", "", ""}));
    EXPECT_EQ(s.cursor(), (Point{0, 15}));
}

TEST(TermResize, AlternateScreenIsNotReflowedButPrimaryIs) {
    Screen s(10, 3);
    s.feed("0123456789ab\x1b[?1049h\x1b[H0123456789ab");
    s.term.resize(5, 3);
    EXPECT_EQ(s.text(), (std::vector<std::string>{"01234", "ab", ""}));
    s.feed("\x1b[?1049l");
    EXPECT_EQ(s.text(), (std::vector<std::string>{"56789", "ab", ""}));
    EXPECT_EQ(row_text(s.term.grid[-1]), "01234");
}

TEST(TermResize, ResetsRegionExtendsTabsAndDamages) {
    Screen s(10, 6);
    s.feed("\x1b[2;4r\x1b[3g");
    s.term.reset_damage();
    s.term.resize(20, 8);
    EXPECT_EQ(s.term.scroll_region, (grid::LineRange{0, 8}));
    EXPECT_EQ(s.term.tabs.size(), 20u);
    EXPECT_FALSE(s.term.tabs[8]);  // cleared before, kept
    EXPECT_TRUE(s.term.tabs[16]);  // a new column gets the default stop
    EXPECT_TRUE(std::holds_alternative<term::FullDamage>(s.term.damage()));
}

TEST(TermResize, SameSizeChangesNothing) {
    Screen s(10, 6);
    s.feed("\x1b[2;4r");
    s.term.reset_damage();
    s.term.resize(10, 6);
    EXPECT_EQ(s.term.scroll_region, (grid::LineRange{1, 4}));
    EXPECT_FALSE(s.term.damage_state.full);
}

TEST(TermResize, SizesBelowTheMinimumAreRaised) {
    Screen s(10, 6);
    s.term.resize(0, 0);
    EXPECT_EQ(s.term.columns(), term::MIN_COLUMNS);
    EXPECT_EQ(s.term.screen_lines(), term::MIN_LINES);
    s.feed("漢");  // a wide character still fits
    EXPECT_EQ(s.term.grid[0][0].c, U'漢');
    s.feed("字\x1b[5@\x1b[3P\x1b[9X\x1b[9L\x1b[9M");
    EXPECT_EQ(s.text(), (std::vector<std::string>{""}));

    term::Term tiny(term::Config{}, 1, 0, nullptr);
    EXPECT_EQ(tiny.columns(), term::MIN_COLUMNS);
    EXPECT_EQ(tiny.screen_lines(), term::MIN_LINES);
}

TEST(TermResize, ShrinkingLinesPushesTextAboveTheCursorIntoHistory) {
    Screen s(10, 6);
    s.feed("a\r\nb\r\nc\r\nd\r\ne");
    s.term.resize(10, 2);
    EXPECT_EQ(s.text(), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(s.cursor(), (Point{1, 1}));
    EXPECT_EQ(s.term.grid.history_size(), 3u);
}

}  // namespace
}  // namespace kestrel_terminal::test
