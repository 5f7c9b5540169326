// Selections: emptiness, ranges, widening and rotation with scrolled text.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

using selection::Selection;
using selection::SelectionRange;
using selection::SelectionType;
using selection::Side;

Selection make(SelectionType ty, Point a, Side sa, Point b, Side sb) {
    Selection s(ty, a, sa);
    s.update(b, sb);
    return s;
}

std::optional<SelectionRange> range_on(const Screen& screen, const Selection& s) {
    return s.to_range(screen.term.grid, screen.term.config.word_separators);
}

TEST(Selection, SimpleRanges) {
    Screen screen(10, 3);
    const Side L = Side::Left, R = Side::Right;
    struct Case {
        Point a;
        Side sa;
        Point b;
        Side sb;
        std::optional<std::pair<Point, Point>> range;
    } cases[] = {
        {{0, 3}, R, {0, 4}, L, std::nullopt},                         // empty
        {{0, 3}, R, {0, 5}, L, std::pair{Point{0, 4}, Point{0, 4}}},  // one cell
        {{0, 0}, L, {1, 0}, L, std::pair{Point{0, 0}, Point{0, 9}}},  // ends on line 0
        {{0, 9}, R, {1, 3}, R, std::pair{Point{1, 0}, Point{1, 3}}},  // starts on line 1
        {{1, 3}, R, {0, 3}, L, std::pair{Point{0, 3}, Point{1, 3}}},  // dragged backwards
    };
    for (const auto& c : cases) {
        auto s = make(SelectionType::Simple, c.a, c.sa, c.b, c.sb);
        auto r = range_on(screen, s);
        ASSERT_EQ(r.has_value(), c.range.has_value()) << c.a.column << "->" << c.b.column;
        if (r) {
            EXPECT_EQ(r->start, c.range->first);
            EXPECT_EQ(r->end, c.range->second);
            EXPECT_FALSE(r->is_block);
        }
    }
}

TEST(Selection, BlockRanges) {
    Screen screen(20, 10);
    auto dragged = make(SelectionType::Block, {0, 10}, Side::Left, {2, 4}, Side::Left);
    dragged.include_all();
    auto r = range_on(screen, dragged);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, (Point{0, 4}));
    EXPECT_EQ(r->end, (Point{2, 10}));
    EXPECT_TRUE(r->is_block);
    EXPECT_TRUE(r->contains({1, 7}));
    EXPECT_FALSE(r->contains({1, 11}));

    auto column = make(SelectionType::Block, {0, 5}, Side::Left, {9, 5}, Side::Left);
    EXPECT_TRUE(column.is_empty());
    EXPECT_FALSE(range_on(screen, column));
}

TEST(Selection, OneClickSemanticAndLinesAreNeverEmpty) {
    EXPECT_FALSE(Selection(SelectionType::Semantic, {0, 0}, Side::Left).is_empty());
    EXPECT_FALSE(Selection(SelectionType::Lines, {0, 0}, Side::Right).is_empty());
    EXPECT_TRUE(Selection(SelectionType::Simple, {0, 0}, Side::Left).is_empty());
}

TEST(Selection, AboveTheHistoryGivesNothing) {
    Screen screen(10, 3);
    auto s = make(SelectionType::Simple, {-9, 0}, Side::Left, {-5, 3}, Side::Right);
    EXPECT_FALSE(range_on(screen, s));
}

TEST(Selection, CellDrawing) {
    Screen screen(10, 2);
    screen.feed("a漢b");
    SelectionRange r({0, 2}, {0, 5}, false);
    grid::Cell plain;
    using vetch::ansi::CursorShape;
    EXPECT_FALSE(r.contains_cell({0, 2}, plain, {0, 2}, CursorShape::Block));
    EXPECT_TRUE(r.contains_cell({0, 2}, plain, {0, 2}, CursorShape::Beam));
    // The wide character's right half is the first selected cell.
    EXPECT_TRUE(r.contains_cell({0, 1}, screen.term.grid[0][1], {1, 0}, CursorShape::Block));
    EXPECT_FALSE(r.contains_cell({0, 0}, screen.term.grid[0][0], {1, 0}, CursorShape::Block));
}

TEST(Selection, SemanticWidensToWords) {
    Screen screen(10, 3);
    screen.feed("foo barbazqux end");  // "barbazqux" wraps after "barbaz"
    auto word = range_on(screen, Selection(SelectionType::Semantic, {0, 1}, Side::Left));
    ASSERT_TRUE(word);
    EXPECT_EQ(word->start, (Point{0, 0}));
    EXPECT_EQ(word->end, (Point{0, 2}));
    auto wrapped = range_on(screen, Selection(SelectionType::Semantic, {1, 0}, Side::Left));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->start, (Point{0, 4}));
    EXPECT_EQ(wrapped->end, (Point{1, 2}));
}

TEST(Selection, SemanticMatchesBrackets) {
    Screen screen(10, 4);
    screen.feed("x (a\r\n (b)\r\n c) y");
    auto r = range_on(screen, Selection(SelectionType::Semantic, {0, 2}, Side::Left));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, (Point{0, 2}));
    EXPECT_EQ(r->end, (Point{2, 2}));
    auto back = range_on(screen, Selection(SelectionType::Semantic, {2, 2}, Side::Left));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->start, (Point{0, 2}));
}

TEST(Selection, LinesCoverTheWholeWrappedLine) {
    Screen screen(4, 4);
    screen.feed("abcdefghij\r\nnext");
    auto r = range_on(screen, Selection(SelectionType::Lines, {1, 2}, Side::Left));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, (Point{0, 0}));
    EXPECT_EQ(r->end, (Point{2, 3}));
}

TEST(Selection, FollowsScrolledTextAndLeavesWithIt) {
    Screen screen(10, 4);
    screen.feed("a\r\nb\r\nc\r\nd");
    screen.term.selection = make(SelectionType::Simple, {1, 0}, Side::Left, {2, 3}, Side::Right);
    screen.feed("\r\n");  // scrolls the whole screen one line
    ASSERT_TRUE(screen.term.selection);
    EXPECT_EQ(screen.term.selection->start.point, (Point{0, 0}));
    EXPECT_EQ(screen.term.selection->end.point, (Point{1, 3}));

    // Inside a region, a selection pushed out of the region's top goes.
    Screen region(10, 6);
    region.feed("\x1b[2;4r");
    region.term.selection = make(SelectionType::Simple, {1, 0}, Side::Left, {1, 3}, Side::Right);
    region.feed("\x1b[4;1H\n\n\n");
    EXPECT_FALSE(region.term.selection);
}

TEST(Selection, ErasingUnderTheSelectionRemovesIt) {
    Screen screen(10, 4);
    screen.term.selection = make(SelectionType::Simple, {1, 0}, Side::Left, {2, 3}, Side::Right);
    screen.feed("\x1b[1;1H\x1b[2K");
    EXPECT_TRUE(screen.term.selection);
    screen.feed("\x1b[3;1H\x1b[K");
    EXPECT_FALSE(screen.term.selection);
}

TEST(Selection, ViModeViewScrollExtendsTheSelectionToTheViCursor) {
    Screen screen(10, 3);
    screen.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6");
    screen.term.mode.insert(term::TermMode::VI);
    screen.term.vi_mode_cursor = {2, 4};
    screen.term.selection = make(SelectionType::Simple, {2, 0}, Side::Left, {2, 1}, Side::Right);
    screen.term.scroll_display({grid::Scroll::Kind::Delta, 2});
    ASSERT_TRUE(screen.term.selection);
    // The vi cursor is clamped into the view, which now ends at line 0.
    EXPECT_EQ(screen.term.selection->end.point, (Point{0, 4}));
    EXPECT_EQ(screen.term.selection->start.side, Side::Right);
    EXPECT_EQ(screen.term.selection->end.side, Side::Left);
}

}  // namespace
}  // namespace kestrel_terminal::test
