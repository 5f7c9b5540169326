#include <gtest/gtest.h>

#include "kestrel_terminal/damage.hpp"

namespace kestrel_terminal::term {
namespace {

std::vector<LineDamage> damaged(TermDamage damage) {
    std::vector<LineDamage> out;
    auto* partial = std::get_if<TermDamageIterator>(&damage);
    EXPECT_NE(partial, nullptr) << "expected partial damage";
    if (!partial) return out;
    while (auto line = partial->next()) out.push_back(*line);
    return out;
}

TermDamageState rendered(size_t columns, size_t lines, Point cursor) {
    TermDamageState state(columns, lines);
    (void)state.collect(cursor, false, 0);
    state.reset(columns);
    return state;
}

TEST(Damage, NewTrackerIsFullyDamaged) {
    TermDamageState state(80, 24);
    EXPECT_TRUE(std::holds_alternative<FullDamage>(state.collect({0, 0}, false, 0)));
}

TEST(Damage, CursorCellAlwaysCounts) {
    TermDamageState state = rendered(80, 24, {4, 7});
    EXPECT_EQ(damaged(state.collect({4, 7}, false, 0)), (std::vector<LineDamage>{{4, 7, 7}}));
}

TEST(Damage, MovedCursorDamagesBothCells) {
    TermDamageState state = rendered(80, 24, {2, 5});
    EXPECT_EQ(damaged(state.collect({3, 0}, false, 0)),
              (std::vector<LineDamage>{{2, 5, 5}, {3, 0, 0}}));
}

TEST(Damage, SpansWidenWithinALine) {
    TermDamageState state = rendered(80, 24, {0, 0});
    state.damage_line(5, 10, 12);
    state.damage_point({5, 3});
    state.damage_line(5, 11, 40);
    auto lines = damaged(state.collect({0, 0}, false, 0));
    EXPECT_EQ(lines, (std::vector<LineDamage>{{0, 0, 0}, {5, 3, 40}}));
}

TEST(Damage, InsertModeIsAlwaysFull) {
    TermDamageState state = rendered(80, 24, {0, 0});
    EXPECT_TRUE(std::holds_alternative<FullDamage>(state.collect({0, 0}, true, 0)));
}

TEST(Damage, ScrollShiftMovesSpansWithTheirContent) {
    TermDamageState state = rendered(20, 24, {1, 0});
    state.damage_line(10, 3, 7);
    state.scroll_up(2, 20);
    auto lines = damaged(state.collect({0, 0}, false, 0));
    EXPECT_EQ(lines, (std::vector<LineDamage>{{0, 0, 0}, {8, 3, 7}, {22, 0, 19}, {23, 0, 19}}));
}

TEST(Damage, ScrollMovesTheLastCursorUpNotBelowZero) {
    TermDamageState state = rendered(20, 24, {1, 4});
    state.scroll_up(3, 20);
    EXPECT_EQ(state.last_cursor, (Point{0, 4}));
    state.scroll_up(0, 20);
    EXPECT_EQ(state.last_cursor, (Point{0, 4}));
}

TEST(Damage, ScrolledBackViewLeavesOutLinesBelowIt) {
    TermDamageState state = rendered(80, 24, {0, 0});
    for (size_t line = 21; line < 24; ++line) state.damage_line(line, 0, 1);
    auto lines = damaged(state.collect({0, 0}, false, 3));
    EXPECT_EQ(lines, (std::vector<LineDamage>{{3, 0, 0}}));
}

TEST(Damage, ResizeStartsOverFullyDamaged) {
    TermDamageState state = rendered(80, 24, {20, 70});
    state.scrolled_lines = 9;
    state.resize(40, 10);
    EXPECT_EQ(state.lines.size(), 10u);
    EXPECT_EQ(state.lines[9], LineDamage::undamaged(9, 40));
    EXPECT_EQ(state.scrolled_lines, 9u);
    EXPECT_TRUE(std::holds_alternative<FullDamage>(state.collect({0, 0}, false, 0)));
    state.reset(40);
    EXPECT_EQ(damaged(state.collect({1, 1}, false, 0)),
              (std::vector<LineDamage>{{0, 0, 0}, {1, 1, 1}}));
}

}  // namespace
}  // namespace kestrel_terminal::term
