// Damage as a renderer sees it through the terminal.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

std::vector<term::LineDamage> damaged_lines(term::Term& t) {
    auto answer = t.damage();
    std::vector<term::LineDamage> out;
    if (auto* it = std::get_if<term::TermDamageIterator>(&answer)) {
        while (auto d = it->next()) out.push_back(*d);
    }
    return out;
}

TEST(TermDamage, FirstQueryIsFullThenOnlyTheCursor) {
    Screen s(10, 4);
    EXPECT_TRUE(std::holds_alternative<term::FullDamage>(s.term.damage()));
    s.term.reset_damage();
    EXPECT_EQ(damaged_lines(s.term), (std::vector<term::LineDamage>{{0, 0, 0}}));
}

TEST(TermDamage, PrintingIsCoveredByCursorMovement) {
    Screen s(10, 4);
    s.feed("\x1b[3;6H");
    s.term.damage();
    s.term.reset_damage();
    s.feed("\x1b[4;1H");
    EXPECT_EQ(damaged_lines(s.term), (std::vector<term::LineDamage>{{2, 5, 5}, {3, 0, 0}}));
}

TEST(TermDamage, EraseDamagesItsRange) {
    Screen s(10, 4);
    s.feed("\x1b[2;3H");
    s.term.damage();
    s.term.reset_damage();
    s.feed("\x1b[4X");
    EXPECT_EQ(damaged_lines(s.term), (std::vector<term::LineDamage>{{1, 2, 5}}));
}

TEST(TermDamage, ScrollShiftMovesDamageWithTheText) {
    Screen s(10, 4);
    s.term.damage_state.scroll_shift = true;
    s.feed("\x1b[4;1H");
    s.term.damage();
    s.term.reset_damage();
    uint64_t scrolled = s.term.damage_state.scrolled_lines;
    s.feed("x\r\n");
    EXPECT_EQ(s.term.damage_state.scrolled_lines - scrolled, 1u);
    // The old bottom line moved up; the new bottom line is damaged whole.
    auto lines = damaged_lines(s.term);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (term::LineDamage{3, 0, 9}));
}

TEST(TermDamage, ScrollsThatCannotShiftAreFull) {
    Screen off(10, 4);
    off.feed("\x1b[4;1H");
    off.term.damage();
    off.term.reset_damage();
    off.feed("\n");
    EXPECT_TRUE(std::holds_alternative<term::FullDamage>(off.term.damage()));
    EXPECT_EQ(off.term.damage_state.scrolled_lines, 1u);

    Screen region(10, 4);
    region.term.damage_state.scroll_shift = true;
    region.feed("\x1b[1;3r\x1b[3;1H");
    region.term.damage();
    region.term.reset_damage();
    region.feed("\n");
    EXPECT_TRUE(std::holds_alternative<term::FullDamage>(region.term.damage()));
    EXPECT_EQ(region.term.damage_state.scrolled_lines, 0u);
}

TEST(TermDamage, InsertModeIsAlwaysFull) {
    Screen s(10, 4);
    s.feed("\x1b[4h");
    s.term.damage();
    s.term.reset_damage();
    EXPECT_TRUE(std::holds_alternative<term::FullDamage>(s.term.damage()));
}

TEST(TermDamage, ScrollingTheViewIsFull) {
    Screen s(10, 2);
    s.feed("a\r\nb\r\nc\r\nd");
    s.term.damage();
    s.term.reset_damage();
    s.term.scroll_display({grid::Scroll::Kind::Delta, 1});
    EXPECT_EQ(s.term.grid.display_offset(), 1u);
    EXPECT_TRUE(s.term.damage_state.full);
}

// A scrolled-back view follows rows into history, and stays put while a
// region below the top scrolls, which adds none.
TEST(TermDamage, AScrolledBackViewNeverPassesTheHistory) {
    struct Case {
        std::string_view name;
        std::string_view bytes;  // fed while the view is scrolled back
        size_t history;
        size_t offset;
    };
    const Case cases[] = {
        {"a line scrolls the whole screen", "\r\nf", 3, 3},
        {"a region below the top scrolls", "\x1b[2;3r\x1b[3;1H\r\nf\r\ng", 2, 2},
        {"lines are deleted below the top", "\x1b[2;1H\x1b[M", 2, 2},
    };
    for (const auto& c : cases) {
        term::Config config;
        config.history_lines = 50;
        Screen s(10, 3, config);
        s.feed("a\r\nb\r\nc\r\nd\r\ne");
        s.term.scroll_display({grid::Scroll::Kind::Delta, 2});
        ASSERT_EQ(s.term.grid.display_offset(), 2u) << c.name;
        s.feed(c.bytes);
        EXPECT_EQ(s.term.grid.history_size(), c.history) << c.name;
        EXPECT_EQ(s.term.grid.display_offset(), c.offset) << c.name;
        EXPECT_LE(s.term.grid.display_offset(), s.term.grid.history_size()) << c.name;
    }
}

}  // namespace
}  // namespace kestrel_terminal::test
