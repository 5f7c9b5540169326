#include <gtest/gtest.h>

#include "grid/grid_text.hpp"

namespace kestrel_terminal::grid {
namespace {

using term::cell::Flags;
using testing::all_lines;
using testing::grid_with;
using testing::screen_lines;
using V = std::vector<std::string>;

struct ScrollCase {
    const char* name;
    bool up;
    LineRange region;
    size_t positions;
    V screen;
    V history;
};

class GridRegionScroll : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(GridRegionScroll, MovesTheRegionOnly) {
    const ScrollCase& tc = GetParam();
    Grid grid = grid_with(5, 4, 10, {U"a", U"b", U"c", U"d", U"e"});
    if (tc.up) {
        grid.scroll_up(tc.region, tc.positions);
    } else {
        grid.scroll_down(tc.region, tc.positions);
    }
    EXPECT_EQ(screen_lines(grid), tc.screen);
    V lines = all_lines(grid);
    V history(lines.begin(), lines.end() - 5);
    EXPECT_EQ(history, tc.history);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridRegionScroll,
    ::testing::Values(
        ScrollCase{"WholeScreenUp", true, {0, 5}, 2, {"c", "d", "e", "", ""}, {"a", "b"}},
        ScrollCase{"TopRegionUpKeepsLinesBelow", true, {0, 3}, 1, {"b", "c", "", "d", "e"}, {"a"}},
        ScrollCase{"InnerRegionUp", true, {1, 4}, 1, {"a", "c", "d", "", "e"}, {}},
        ScrollCase{
            "InnerRegionUpByItsHeightBlanksIt", true, {1, 3}, 2, {"a", "", "", "d", "e"}, {}},
        ScrollCase{"TopRegionUpByItsHeightPushesAllIntoHistory",
                   true,
                   {0, 2},
                   2,
                   {"", "", "c", "d", "e"},
                   {"a", "b"}},
        ScrollCase{"WholeScreenDown", false, {0, 5}, 2, {"", "", "a", "b", "c"}, {}},
        ScrollCase{"InnerRegionDown", false, {1, 4}, 1, {"a", "", "b", "c", "e"}, {}},
        ScrollCase{
            "InnerRegionDownByItsHeightBlanksIt", false, {1, 4}, 3, {"a", "", "", "", "e"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GridScroll, DownWithoutScrollbackRotatesAndKeepsFixedLines) {
    Grid grid = grid_with(5, 4, 0, {U"a", U"b", U"c", U"d", U"e"});
    size_t zero = grid.raw().zero();
    grid.scroll_down({1, 4}, 1);
    EXPECT_EQ(screen_lines(grid), (V{"a", "", "b", "c", "e"}));
    EXPECT_NE(grid.raw().zero(), zero);
}

TEST(GridScroll, DownWithScrollbackNeverMovesZero) {
    Grid grid = grid_with(5, 4, 10, {U"a", U"b", U"c", U"d", U"e"});
    grid.scroll_up({0, 5}, 1);
    size_t zero = grid.raw().zero();
    grid.scroll_down({0, 5}, 2);
    EXPECT_EQ(grid.raw().zero(), zero);
    EXPECT_EQ(all_lines(grid), (V{"a", "", "", "b", "c", "d"}));
}

TEST(GridScroll, HistoryIsCappedAndEvictsOldestFirst) {
    Grid grid(2, 4, 3);
    std::vector<std::string> evicted;
    grid.set_eviction([&](const Row& row) { evicted.push_back(testing::row_text(row)); });
    for (char32_t c = U'a'; c <= U'g'; ++c) {
        grid.scroll_up({0, 2}, 1);
        testing::put_line(grid, 1, std::u32string(1, c));
    }
    // Lines shown: a..g, one per scroll; history holds at most 3.
    EXPECT_EQ(all_lines(grid), (V{"c", "d", "e", "f", "g"}));
    EXPECT_EQ(grid.history_size(), 3u);
    EXPECT_EQ(evicted, (V{"", "", "a", "b"}));
}

TEST(GridScroll, AlternateScreenEvictsEveryTopLine) {
    Grid grid = grid_with(3, 4, 0, {U"a", U"b", U"c"});
    V evicted;
    grid.set_eviction([&](const Row& row) { evicted.push_back(testing::row_text(row)); });
    grid.scroll_up({0, 3}, 1);
    EXPECT_EQ(evicted, (V{"a"}));
    EXPECT_EQ(screen_lines(grid), (V{"b", "c", ""}));
}

TEST(GridScroll, NoEvictionUntilHistoryIsFull) {
    Grid grid(2, 4, 5);
    int evicted = 0;
    grid.set_eviction([&](const Row&) { ++evicted; });
    for (int i = 0; i < 5; ++i) grid.scroll_up({0, 2}, 1);
    EXPECT_EQ(evicted, 0);
    grid.scroll_up({0, 2}, 1);
    EXPECT_EQ(evicted, 1);
}

TEST(GridScroll, ScrolledBackViewStaysOnItsContent) {
    Grid grid(4, 4, 10);
    for (int i = 0; i < 8; ++i) grid.scroll_up({0, 4}, 1);
    grid.scroll_display({Scroll::Kind::Delta, 5});
    grid.scroll_up({0, 4}, 3);
    EXPECT_EQ(grid.display_offset(), 8u);
    grid.scroll_up({0, 4}, 3);
    EXPECT_EQ(grid.display_offset(), 10u);  // stops at the history limit
}

TEST(GridScroll, ScrollDisplayStaysWithinHistory) {
    Grid grid(3, 4, 10);
    grid.scroll_up({0, 3}, 2);
    grid.scroll_up({0, 3}, 2);
    grid.scroll_display({Scroll::Kind::PageUp});
    EXPECT_EQ(grid.display_offset(), 3u);
    grid.scroll_display({Scroll::Kind::Top});
    EXPECT_EQ(grid.display_offset(), 4u);
    grid.scroll_display({Scroll::Kind::Delta, -100});
    EXPECT_EQ(grid.display_offset(), 0u);
}

TEST(GridScroll, BlankLinesTakeTheTemplateBackground) {
    Grid grid = grid_with(3, 4, 10, {U"a", U"b", U"c"});
    grid.cursor.template_cell.bg = vetch::ansi::Color::indexed(4);
    grid.scroll_up({0, 3}, 1);
    EXPECT_EQ(grid[Line(2)][0].bg, vetch::ansi::Color::indexed(4));
    EXPECT_EQ(grid[Line(2)][3].bg, vetch::ansi::Color::indexed(4));
    EXPECT_EQ(grid[Line(1)][3].bg, vetch::ansi::Color(vetch::ansi::NamedColor::Background));
}

TEST(GridClear, ViewportMovesContentIntoHistory) {
    Grid grid = grid_with(4, 4, 10, {U"a", U"b", U"", U""});
    grid.clear_viewport();
    EXPECT_EQ(all_lines(grid), (V{"a", "b", "", "", "", ""}));
    EXPECT_EQ(grid.history_size(), 2u);
}

TEST(GridClear, ResetDropsHistoryWithoutEvictingIt) {
    Grid grid = grid_with(3, 4, 10, {U"a", U"b", U"c"});
    grid.scroll_up({0, 3}, 2);
    grid.cursor.point = {2, 3};
    grid.saved_cursor.point = {1, 1};
    int evicted = 0;
    grid.set_eviction([&](const Row&) { ++evicted; });
    grid.reset();
    EXPECT_EQ(all_lines(grid), (V{"", "", ""}));
    EXPECT_EQ(grid.cursor, Cursor());
    EXPECT_EQ(grid.saved_cursor, Cursor());
    EXPECT_EQ(evicted, 0);
}

TEST(GridClear, ClearHistoryFreesSpareRows) {
    Grid grid(2, 4, 5000);
    grid.scroll_up({0, 2}, 2);
    for (int i = 0; i < 3000; ++i) grid.scroll_up({0, 2}, 1);
    EXPECT_GE(grid.raw().raw().size(), 3002u);
    grid.scroll_display({Scroll::Kind::Top});
    grid.clear_history();
    EXPECT_EQ(grid.history_size(), 0u);
    EXPECT_EQ(grid.display_offset(), 0u);
    EXPECT_LE(grid.raw().raw().size(), 2u + storage::MAX_CACHE_SIZE);
}

TEST(GridCopy, SharesExtrasButNotTheObserver) {
    Grid grid(2, 4, 1);
    grid[Line(0)].cell_mut(0).push_zerowidth(U'\u0301');
    int evicted = 0;
    grid.set_eviction([&](const Row&) { ++evicted; });
    Grid copy = grid;
    EXPECT_EQ(copy[Line(0)][0].extra.get(), grid[Line(0)][0].extra.get());
    copy.scroll_up({0, 2}, 2);
    EXPECT_EQ(evicted, 0);
}

TEST(RowReset, NewBackgroundReachesUnusedCells) {
    Row row(4);
    Cell template_cell;
    template_cell.bg = vetch::ansi::Color::indexed(1);
    row.reset(template_cell);
    EXPECT_EQ(row[3].bg, vetch::ansi::Color::indexed(1));
    EXPECT_EQ(row.occ(), 0u);
}

TEST(RowLineLength, CountsUpToTheLastText) {
    Grid grid = grid_with(1, 6, 0, {U"ab"});
    EXPECT_EQ(grid[Line(0)].line_length(), 2u);
    grid[Line(0)].last_mut().flags.insert(Flags::WRAPLINE);
    EXPECT_EQ(grid[Line(0)].line_length(), 6u);
    EXPECT_EQ(Row(3).line_length(), 0u);
}

}  // namespace
}  // namespace kestrel_terminal::grid
