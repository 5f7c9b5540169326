#include <random>

#include <gtest/gtest.h>

#include "grid/grid_text.hpp"

namespace kestrel_terminal::grid {
namespace {

using testing::all_lines;
using testing::grid_with;
using testing::put_line;
using testing::screen_lines;
using V = std::vector<std::string>;

Grid numbered(size_t lines, size_t columns, size_t history) {
    Grid grid(lines, columns, history);
    for (size_t i = 0; i < lines; ++i) {
        put_line(grid, Line(i), std::u32string(1, U'a' + char32_t(i % 26)));
    }
    return grid;
}

TEST(GridResizeLines, ShrinkBelowTheCursorScrollsIntoHistory) {
    Grid grid = numbered(24, 10, 100);
    grid.cursor.point = {20, 0};
    grid.resize(true, 10, 10);
    EXPECT_EQ(grid.history_size(), 11u);
    EXPECT_EQ(grid.cursor.point.line, 9);
    EXPECT_EQ(testing::row_text(grid[Line(9)]), "u");
    EXPECT_EQ(testing::row_text(grid[Line(-1)]), "k");
}

TEST(GridResizeLines, ShrinkAboveTheCursorDropsBottomLines) {
    Grid grid = numbered(24, 10, 100);
    grid.cursor.point = {3, 0};
    grid.saved_cursor.point = {15, 2};
    grid.resize(true, 10, 10);
    EXPECT_EQ(grid.history_size(), 0u);
    EXPECT_EQ(grid.cursor.point.line, 3);
    EXPECT_EQ(grid.saved_cursor.point.line, 9);
    EXPECT_EQ(screen_lines(grid).front(), "a");
    EXPECT_EQ(screen_lines(grid).back(), "j");
}

TEST(GridResizeLines, GrowPullsHistoryBackFirst) {
    Grid grid = numbered(4, 10, 100);
    grid.scroll_up({0, 4}, 2);  // a, b into history
    grid.cursor.point = {1, 0};
    int evicted = 0;
    grid.set_eviction([&](const Row&) { ++evicted; });
    grid.resize(true, 7, 10);
    EXPECT_EQ(screen_lines(grid), (V{"a", "b", "c", "d", "", "", ""}));
    EXPECT_EQ(grid.history_size(), 0u);
    EXPECT_EQ(grid.cursor.point.line, 3);
    EXPECT_EQ(evicted, 0);
}

TEST(GridResizeLines, GrowWithoutHistoryAddsBlankLinesBelow) {
    Grid grid = numbered(3, 10, 0);
    grid.resize(false, 5, 10);
    EXPECT_EQ(screen_lines(grid), (V{"a", "b", "c", "", ""}));
    EXPECT_EQ(grid.total_lines(), 5u);
}

TEST(GridResizeLines, DisplayOffsetNeverExceedsHistory) {
    Grid grid = numbered(4, 10, 100);
    grid.scroll_up({0, 4}, 3);
    grid.scroll_display({Scroll::Kind::Top});
    grid.resize(true, 6, 10);
    EXPECT_LE(grid.display_offset(), grid.history_size());
    grid.resize(true, 6, 3);
    EXPECT_LE(grid.display_offset(), grid.history_size());
}

struct ReflowCase {
    const char* name;
    size_t columns;
    std::vector<std::u32string> text;  // screen lines; a trailing '\' marks a wrap
    size_t new_columns;
    V expected;  // all lines after the resize
};

class GridReflow : public ::testing::TestWithParam<ReflowCase> {};

TEST_P(GridReflow, RewrapsAtTheNewWidth) {
    const ReflowCase& tc = GetParam();
    Grid grid(tc.text.size(), tc.columns, 100);
    for (size_t i = 0; i < tc.text.size(); ++i) {
        std::u32string line = tc.text[i];
        bool wraps = !line.empty() && line.back() == U'\\';
        if (wraps) line.pop_back();
        put_line(grid, Line(i), line, wraps);
    }
    grid.cursor.point = {Line(tc.text.size() - 1), 0};
    grid.resize(true, grid.screen_lines(), tc.new_columns);
    EXPECT_EQ(all_lines(grid), tc.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridReflow,
    ::testing::Values(
        ReflowCase{"SplitsALongLine", 8, {U"abcdefgh", U""}, 3, {"abc\\", "def\\", "gh", ""}},
        ReflowCase{
            "JoinsWrappedRows", 3, {U"abc\\", U"def\\", U"gh", U""}, 8, {"abcdefgh", "", "", ""}},
        ReflowCase{"MovesAWideCharWhole", 4, {U"ab世", U""}, 3, {"ab>\\", "世", ""}},
        ReflowCase{"LeavesShortLinesAlone", 8, {U"ab", U"cd"}, 4, {"ab", "cd"}},
        ReflowCase{"KeepsHistoryWhenGrowing", 4, {U"abcd\\", U"ef", U"x"}, 6, {"abcdef", "x", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GridReflow, WideCharComesBackWithoutItsSpacer) {
    Grid grid = grid_with(2, 4, 100, {U"ab世"});
    grid.cursor.point = {1, 0};
    grid.resize(true, 2, 3);
    ASSERT_EQ(all_lines(grid), (V{"ab>\\", "世", ""}));
    grid.resize(true, 2, 4);
    EXPECT_EQ(all_lines(grid), (V{"ab世", ""}));
    EXPECT_TRUE(grid[Line(0)][2].flags.contains(term::cell::Flags::WIDE_CHAR));
    EXPECT_TRUE(grid[Line(0)][3].flags.contains(term::cell::Flags::WIDE_CHAR_SPACER));
}

TEST(GridReflow, WideCharInASingleColumnStaysPut) {
    Grid grid = grid_with(2, 2, 100, {U"世"});
    grid.cursor.point = {1, 0};
    grid.resize(true, 2, 1);
    EXPECT_EQ(grid.columns(), 1u);
    for (Line line = grid.topmost_line(); line <= grid.bottommost_line(); ++line) {
        EXPECT_EQ(grid[line].len(), 1u);
    }
    grid.resize(true, 2, 2);
    EXPECT_EQ(grid[Line(0)].len(), 2u);
}

TEST(GridReflow, ShrinkWithoutReflowCutsRows) {
    Grid grid = grid_with(2, 8, 0, {U"abcdefgh", U"xy"});
    grid.cursor.point = {0, 7};
    grid.resize(false, 2, 4);
    EXPECT_EQ(all_lines(grid), (V{"abcd", "xy"}));
    EXPECT_EQ(grid.cursor.point, (Point{0, 3}));
    grid.resize(false, 2, 6);
    EXPECT_EQ(all_lines(grid), (V{"abcd", "xy"}));
    EXPECT_EQ(grid[Line(0)].len(), 6u);
}

TEST(GridReflow, PendingWrapStaysAtTheEndOfItsText) {
    // "abcd" filled the last column; the next character would wrap.
    Grid grid = grid_with(3, 4, 100, {U"abcd"});
    grid.cursor.point = {0, 3};
    grid.cursor.input_needs_wrap = true;
    grid.resize(true, 3, 6);
    EXPECT_EQ(grid.cursor.point, (Point{0, 4}));
    EXPECT_FALSE(grid.cursor.input_needs_wrap);

    grid.resize(true, 3, 4);
    EXPECT_EQ(grid.cursor.point, (Point{0, 3}));
    EXPECT_TRUE(grid.cursor.input_needs_wrap);
}

TEST(GridReflow, CursorFollowsItsCellOntoTheNextRow) {
    Grid grid = grid_with(2, 8, 100, {U"abcdefgh"});
    grid.cursor.point = {0, 6};  // on 'g'
    grid.resize(true, 2, 4);
    EXPECT_EQ(grid[grid.cursor.point].c, U'g');
}

TEST(GridReflow, MarksStayWithTheirRow) {
    Grid grid = grid_with(2, 8, 100, {U"abcdefgh"});
    grid[Line(0)].marks = RowMarks::PROMPT;
    grid.cursor.point = {1, 0};
    grid.resize(true, 2, 4);
    EXPECT_EQ(grid[Line(-1)].marks, RowMarks::PROMPT);
    EXPECT_EQ(grid[Line(0)].marks, RowMarks());
}

TEST(GridReflow, SurplusRowsBeyondTheLimitAreEvicted) {
    Grid grid = grid_with(2, 8, 1, {U"abcdefgh"});
    grid.cursor.point = {1, 0};
    V evicted;
    grid.set_eviction([&](const Row& row) { evicted.push_back(testing::row_text(row)); });
    grid.resize(true, 2, 2);
    EXPECT_EQ(evicted, (V{"ab\\", "cd\\"}));
    EXPECT_EQ(all_lines(grid), (V{"ef\\", "gh", ""}));
}

// Shrinking and growing back gives the same text, whatever the widths.
TEST(GridReflow, RoundTripKeepsTheText) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        size_t columns = 4 + rng() % 20;
        size_t lines = 2 + rng() % 6;
        Grid grid(lines, columns, 1000);
        for (size_t i = 0; i + 1 < lines; ++i) {
            std::u32string text;
            size_t len = rng() % (columns + 1);
            for (size_t k = 0; k < len; ++k) text += char32_t(U'a' + rng() % 26);
            put_line(grid, Line(i), text);
        }
        grid.cursor.point = {Line(lines - 1), 0};
        V before = all_lines(grid);
        size_t narrow = 1 + rng() % columns;
        grid.resize(true, lines, narrow);
        grid.resize(true, lines, columns);
        V after = all_lines(grid);
        // Growing back may leave the same text with blank lines added at the
        // top of history; compare the text lines.
        auto strip = [](V v) {
            std::erase(v, std::string());
            return v;
        };
        EXPECT_EQ(strip(after), strip(before)) << "round " << round << " narrow " << narrow;
        EXPECT_LE(grid.cursor.point.line, grid.bottommost_line());
        EXPECT_LE(grid.cursor.point.column, grid.last_column());
    }
}

}  // namespace
}  // namespace kestrel_terminal::grid
