// The occupancy mark: cells past it must be blanks from the last reset, since
// resetting and printing skip them.
#include <gtest/gtest.h>

#include <algorithm>

#include "kestrel_terminal/grid/row.hpp"

namespace kestrel_terminal::grid {
namespace {

using term::cell::Cell;
using term::cell::Color;
using term::cell::Flags;
using term::cell::NamedColor;

bool all_default(const Row& row) {
    return std::all_of(row.cells().begin(), row.cells().end(),
                       [](const Cell& cell) { return cell.is_default(); });
}

std::vector<Cell> cells_with(size_t width, size_t at, Cell cell) {
    std::vector<Cell> cells(width);
    cells[at] = cell;
    return cells;
}

Cell letter(char32_t c) {
    Cell cell;
    cell.c = c;
    return cell;
}

Cell flagged(Flags flags) {
    Cell cell;
    cell.flags = flags;
    return cell;
}

struct RecordCase {
    const char* name;
    std::vector<Cell> cells;
    uint64_t occ;
    size_t expected_occ;
};

class RowFromRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RowFromRecord, MarkCoversEverythingNotBlank) {
    const RecordCase& tc = GetParam();
    Row row = Row::from_record(tc.cells, tc.occ, RowMarks());
    EXPECT_EQ(row.occ(), tc.expected_occ);
    // A reset must then leave nothing of the old content behind.
    row.reset(Cell());
    EXPECT_TRUE(all_default(row));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowFromRecord,
    ::testing::Values(RecordCase{"blank_tail_keeps_mark", cells_with(4, 1, letter(U'a')), 2, 2},
                      RecordCase{"all_blank_keeps_zero", std::vector<Cell>(4), 0, 0},
                      RecordCase{"text_past_mark", cells_with(4, 2, letter(U'a')), 1, 4},
                      RecordCase{"flags_past_mark", cells_with(4, 3, flagged(Flags::WIDE_CHAR)), 0,
                                 4},
                      RecordCase{"mixed_background_past_mark",
                                 cells_with(4, 1, Cell::blank(Color(NamedColor::Red))), 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowGrow, OldColouredBlanksComeUnderTheMark) {
    Row row(3);
    Cell red;
    red.bg = Color(NamedColor::Red);
    row.reset(red);  // three red blanks, mark 0
    row.grow(5);
    EXPECT_EQ(row.occ(), 3u);
    row.reset(Cell());
    EXPECT_TRUE(all_default(row));
}

TEST(RowGrow, DefaultBlanksKeepTheMark) {
    Row row(3);
    row.cell_mut(0).c = U'x';
    row.grow(5);
    EXPECT_EQ(row.occ(), 1u);
}

}  // namespace
}  // namespace kestrel_terminal::grid
