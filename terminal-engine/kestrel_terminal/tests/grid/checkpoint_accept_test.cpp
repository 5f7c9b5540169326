#include <functional>

#include <gtest/gtest.h>

#include "grid/grid_text.hpp"
#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::term {
namespace {

constexpr size_t LINES = 3;
constexpr size_t COLUMNS = 4;
constexpr size_t SCROLLBACK = 5;
constexpr const char* STORAGE = "invalid grid checkpoint storage or screen mode";
constexpr const char* CURSOR = "invalid grid checkpoint cursor";

// The primary screen on top with two history lines, the alternate one below.
GridCheckpoint sound() {
    grid::Grid primary(LINES, COLUMNS, SCROLLBACK);
    primary.scroll_up({0, Line(LINES)}, 2);
    primary.raw_mut().truncate();  // no spare rows, zero at 0
    grid::Grid alternate(LINES, COLUMNS, 0);
    return GridCheckpoint::capture(primary, alternate, false);
}

struct AcceptCase {
    const char* name;
    std::function<void(GridCheckpoint&)> damage;
    const char* error;  // nullptr: accepted
};

class CheckpointAccept : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CheckpointAccept, ChecksEverySizeBeforeUse) {
    GridCheckpoint checkpoint = sound();
    GetParam().damage(checkpoint);
    base::Status status = checkpoint.accept(LINES, COLUMNS, SCROLLBACK, false);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(status) << status.error().message();
    } else {
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), GetParam().error);
    }
}

grid::Row row_of(size_t cells) {
    return grid::Row(cells);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckpointAccept,
    ::testing::Values(
        AcceptCase{"Sound", [](GridCheckpoint&) {}, nullptr},
        AcceptCase{"ScreenModeDiffers", [](GridCheckpoint& c) { c.alternate = true; }, STORAGE},
        AcceptCase{"OtherColumns", [](GridCheckpoint& c) { c.inactive.columns = 5; }, STORAGE},
        AcceptCase{"OtherLines", [](GridCheckpoint& c) { c.active.lines = 2; }, STORAGE},
        AcceptCase{"ScrollbackOnAlternate",
                   [](GridCheckpoint& c) { c.inactive.max_scroll_limit = SCROLLBACK; }, STORAGE},
        AcceptCase{"VisibleLinesDiffer", [](GridCheckpoint& c) { c.active.raw.visible_lines = 2; },
                   STORAGE},
        AcceptCase{"LenBelowScreen", [](GridCheckpoint& c) { c.active.raw.len = 2; }, STORAGE},
        AcceptCase{"LenBeyondRing", [](GridCheckpoint& c) { c.active.raw.len = 1u << 20; },
                   STORAGE},
        AcceptCase{"ZeroOutsideRing",
                   [](GridCheckpoint& c) { c.active.raw.zero = c.active.raw.inner.size(); },
                   STORAGE},
        AcceptCase{
            "TooManyRows",
            [](GridCheckpoint& c) { c.active.raw.inner.resize(MAX_GRID_ROWS + 1, row_of(1)); },
            STORAGE},
        AcceptCase{"RowWithoutCells",
                   [](GridCheckpoint& c) {
                       c.active.raw.inner.push_back(grid::Row::from_record({}, 0, {}));
                   },
                   STORAGE},
        AcceptCase{
            "RowTooWide",
            [](GridCheckpoint& c) { c.active.raw.inner.push_back(row_of(MAX_ROW_CELLS + 1)); },
            STORAGE},
        AcceptCase{"TooManyCells",
                   [](GridCheckpoint& c) {
                       for (int i = 0; i < 16; ++i) c.active.raw.inner.push_back(row_of(65535));
                   },
                   STORAGE},
        AcceptCase{"OccBeyondWidth",
                   [](GridCheckpoint& c) {
                       c.active.raw.inner[0] = grid::Row::from_record(
                           std::vector<cell::Cell>(COLUMNS), COLUMNS + 1, {});
                   },
                   STORAGE},
        AcceptCase{"LiveRowTooNarrow",
                   [](GridCheckpoint& c) { c.active.raw.inner[c.active.raw.zero] = row_of(3); },
                   STORAGE},
        AcceptCase{"LiveRowTooWide", [](GridCheckpoint& c) { c.inactive.raw.inner[0] = row_of(5); },
                   STORAGE},
        AcceptCase{"HistoryBeyondLimit",
                   [](GridCheckpoint& c) {
                       c.active.raw.inner.resize(LINES + SCROLLBACK + 1, row_of(COLUMNS));
                       c.active.raw.len = LINES + SCROLLBACK + 1;
                   },
                   STORAGE},
        AcceptCase{"HistoryAtLimit",
                   [](GridCheckpoint& c) {
                       c.active.raw.inner.resize(LINES + SCROLLBACK, row_of(COLUMNS));
                       c.active.raw.len = LINES + SCROLLBACK;
                   },
                   nullptr},
        AcceptCase{"HistoryOnAlternate",
                   [](GridCheckpoint& c) {
                       c.inactive.raw.inner.push_back(row_of(COLUMNS));
                       c.inactive.raw.len += 1;
                   },
                   STORAGE},
        AcceptCase{"OffsetBeyondHistory", [](GridCheckpoint& c) { c.active.display_offset = 3; },
                   STORAGE},
        AcceptCase{"OffsetAtHistory", [](GridCheckpoint& c) { c.active.display_offset = 2; },
                   nullptr},
        AcceptCase{"SpareRowOfAnyWidth",
                   [](GridCheckpoint& c) {
                       c.inactive.raw.inner.push_back(row_of(1));
                       c.inactive.raw.inner.push_back(row_of(65535));
                   },
                   nullptr},
        AcceptCase{"CursorAboveScreen", [](GridCheckpoint& c) { c.active_cursor.point.line = -1; },
                   CURSOR},
        AcceptCase{"CursorBelowScreen",
                   [](GridCheckpoint& c) { c.active_cursor.point.line = LINES; }, CURSOR},
        AcceptCase{"CursorBeyondLastColumn",
                   [](GridCheckpoint& c) { c.inactive_cursor.point.column = COLUMNS; }, CURSOR},
        AcceptCase{"SavedCursorOffScreen",
                   [](GridCheckpoint& c) { c.inactive_saved.point.line = LINES; }, CURSOR},
        AcceptCase{"CursorAtTheCorner",
                   [](GridCheckpoint& c) {
                       c.active_cursor.point = {LINES - 1, COLUMNS - 1};
                   },
                   nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Spare rows of another width once passed the check and later became live
// lines that writes ran past. They now come out at the grid's width.
TEST(CheckpointAccept, SpareRowsOfOtherWidthsAreMadeToFit) {
    GridCheckpoint checkpoint = sound();
    checkpoint.inactive.raw.inner.push_back(row_of(1));
    checkpoint.inactive.raw.inner.push_back(row_of(9));
    checkpoint.active.raw.inner.push_back(row_of(2));
    ASSERT_TRUE(checkpoint.accept(LINES, COLUMNS, SCROLLBACK, false));
    auto [active, inactive] = std::move(checkpoint).into_grids();
    for (const grid::Grid* g : {&active, &inactive}) {
        for (const grid::Row& row : g->raw().raw()) EXPECT_EQ(row.len(), COLUMNS);
    }
    // Bring every spare row on screen and write its last column.
    for (grid::Grid* g : {&active, &inactive}) {
        for (size_t i = 0; i < 8; ++i) {
            g->scroll_down({0, Line(LINES)}, 1);
            g->scroll_up({0, Line(LINES)}, 1);
            g->resize(true, LINES + 4, COLUMNS);
            g->cell_mut({Line(LINES + 3), COLUMNS - 1}).c = U'x';
            g->resize(true, LINES, COLUMNS);
        }
    }
}

}  // namespace
}  // namespace kestrel_terminal::term
