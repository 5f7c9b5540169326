// Packing a row keeps every cell, the occupancy and the marks exactly, and
// whatever touches the row afterwards sees what it would on the full row.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "kestrel_terminal/grid/row.hpp"

namespace kestrel_terminal::grid {
namespace {

using row::TextCell;
using term::cell::Cell;
using term::cell::Color;
using term::cell::Flags;
using term::cell::Hyperlink;
using vetch::ansi::NamedColor;
using vetch::ansi::Rgb;

Row ascii_row(std::string_view text, size_t width) {
    Row row(width);
    for (size_t i = 0; i < text.size(); ++i) row.cell_mut(i).c = char32_t(text[i]);
    return row;
}

void put_wide(Row& row, Column at, char32_t c, Color fg = NamedColor::Foreground) {
    Cell& wide = row.cell_mut(at);
    wide.c = c;
    wide.fg = fg;
    wide.flags.insert(Flags::WIDE_CHAR);
    Cell& spacer = row.cell_mut(at + 1);
    spacer.fg = fg;
    spacer.flags.insert(Flags::WIDE_CHAR_SPACER);
}

struct PackCase {
    const char* name;
    std::function<Row()> make;
};

const PackCase CASES[] = {
    {"Empty", [] { return Row(80); }},
    {"PlainAscii", [] { return ascii_row("hello world", 80); }},
    {"FullWidthNoTrailingBlank", [] { return ascii_row("abcdefgh", 8); }},
    {"AttributeRuns",
     [] {
         Row row = ascii_row("red green blue", 40);
         for (Column i = 0; i < 3; ++i) row.cell_mut(i).fg = NamedColor::Red;
         for (Column i = 4; i < 9; ++i) row.cell_mut(i).bg = Color(Rgb{1, 2, 3});
         row.cell_mut(10).flags.insert(Flags::BOLD | Flags::UNDERLINE);
         row.cell_mut(11).fg = Color::indexed(200);
         return row;
     }},
    {"WidePairsAndBrokenPairs",
     [] {
         Row row(20);
         put_wide(row, 0, U'漢');
         put_wide(row, 2, U'字', NamedColor::Green);
         put_wide(row, 4, U'😀');
         row.cell_mut(5).fg = NamedColor::Blue;           // a spacer unlike its wide cell
         row.cell_mut(6).flags.insert(Flags::WIDE_CHAR);  // a wide cell with no spacer
         row.cell_mut(19).flags.insert(Flags::LEADING_WIDE_CHAR_SPACER | Flags::WRAPLINE);
         return row;
     }},
    {"ExtrasBeside",
     [] {
         Row row = ascii_row("e link", 30);
         row.cell_mut(0).push_zerowidth(U'\u0301');
         for (Column i = 2; i < 6; ++i) {
             row.cell_mut(i).set_hyperlink(Hyperlink("id", "http://example.test"));
         }
         row.cell_mut(3).set_underline_color(Color(NamedColor::Red));
         put_wide(row, 8, U'字');
         row.cell_mut(9).push_zerowidth(U'\u200d');  // an extra on a spacer
         return row;
     }},
    {"ColouredTail",
     [] {
         Row row(12);
         row.reset(Cell::blank(NamedColor::Blue));
         row.cell_mut(2).c = U'x';
         return row;
     }},
    {"ColouredBlankInsideOcc",
     [] {
         Row row = ascii_row("ab", 10);
         row.blank(4, 6, NamedColor::Red);
         return row;
     }},
    {"AnyCharacterValue",
     [] {
         Row row(6);
         row.cell_mut(0).c = char32_t(0x7f);
         row.cell_mut(1).c = char32_t(0x80);
         row.cell_mut(2).c = char32_t(0x10ffff);
         row.cell_mut(3).c = char32_t(0xffffffff);
         row.cell_mut(4).c = U'\t';
         return row;
     }},
    {"MarksAndOccPastText",
     [] {
         Row row = ascii_row("$ ls", 20);
         row.cell_mut(15);
         row.marks.insert(RowMarks::PROMPT | RowMarks::DONE_OK);
         return row;
     }},
};

class RowPack : public ::testing::TestWithParam<PackCase> {};

TEST_P(RowPack, ReadsAsTheFullRowAndComesBackWhole) {
    const Row full = GetParam().make();
    Row packed = full;
    packed.pack();
    ASSERT_TRUE(packed.packed());
    EXPECT_EQ(packed.len(), full.len());
    EXPECT_EQ(packed.occ(), full.occ());
    EXPECT_EQ(packed.line_length(), full.line_length());
    EXPECT_EQ(packed.is_clear(), full.is_clear());
    EXPECT_TRUE(packed == full);

    // A copy of a packed row and a shed one read the same.
    Row copy = packed;
    packed.shed();
    EXPECT_TRUE(copy == full);
    EXPECT_TRUE(packed == full);

    // A write makes it full for good, as the full row would be written.
    Row written = full;
    packed.cell_mut(0).c = U'Q';
    written.cell_mut(0).c = U'Q';
    EXPECT_FALSE(packed.packed());
    EXPECT_TRUE(packed == written);
}

// A row's text as a reader lists it: column, character, zero-width marks.
using TextEntry = std::tuple<uint32_t, char32_t, std::vector<char32_t>>;

std::vector<TextEntry> text_of(const Row& row) {
    std::vector<TextCell> cells;
    const size_t blank_from = row.read_text(cells);
    std::vector<TextEntry> out;
    for (const TextCell& cell : cells) {
        out.emplace_back(cell.column, cell.c,
                         cell.extra ? cell.extra->zerowidth : std::vector<char32_t>());
    }
    for (size_t col = blank_from; col < row.len(); ++col)
        out.emplace_back(uint32_t(col), U' ', std::vector<char32_t>());
    return out;
}

// The same, from the cells: every one but the spacers of wide characters.
std::vector<TextEntry> text_of_cells(const Row& row) {
    std::vector<TextEntry> out;
    for (size_t col = 0; col < row.len(); ++col) {
        const Cell& cell = row[col];
        if (cell.flags.intersects(Flags::WIDE_CHAR_SPACER | Flags::LEADING_WIDE_CHAR_SPACER)) {
            continue;
        }
        auto zerowidth = cell.zerowidth();
        out.emplace_back(uint32_t(col), cell.c,
                         std::vector<char32_t>(zerowidth.begin(), zerowidth.end()));
    }
    return out;
}

TEST_P(RowPack, ReadsItsTextWithoutUnpacking) {
    const Row full = GetParam().make();
    Row packed = full;
    packed.pack();
    const bool wraps = full.cells().back().flags.contains(Flags::WRAPLINE);
    const std::vector<TextEntry> expected = text_of_cells(full);

    const uint64_t unpacks = Row::unpack_count();
    EXPECT_EQ(text_of(packed), expected);
    EXPECT_EQ(packed.wraps(), wraps);
    EXPECT_EQ(Row::unpack_count(), unpacks);
    EXPECT_TRUE(packed.packed());

    EXPECT_EQ(text_of(full), expected);
    EXPECT_EQ(full.wraps(), wraps);
}

TEST_P(RowPack, PacksIntoARecycledRowAndHandsItsCellsOnBlank) {
    const Row before = GetParam().make();
    const size_t width = before.len();
    Row same = before;
    same.pack();
    Row long_line = ascii_row(std::string(width, 'x'), width);
    long_line.pack();
    // A spare's block too small, just the size, or far too big to keep.
    const Row spares[] = {Row::packed_blank(width), same, long_line};
    for (const Color bg : {Color(NamedColor::Background), Color(NamedColor::Blue)}) {
        for (const Row& spare : spares) {
            Row gone = before;
            Row fresh = spare;
            gone.pack_recycling(fresh, bg);
            EXPECT_TRUE(gone.packed());
            EXPECT_TRUE(gone == before);

            Row expected(width);
            expected.reset(Cell::blank(bg));
            EXPECT_FALSE(fresh.packed());
            EXPECT_EQ(fresh.occ(), 0u);
            EXPECT_TRUE(fresh == expected);
            // The reset the grid gives a new line leaves it so.
            fresh.reset(Cell::blank(bg));
            EXPECT_TRUE(fresh == expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RowPack, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowPack, HandsItsCellsOnWarmAndResetsLikeAFullRow) {
    Row gone = ascii_row("leaving the screen", 30);
    const Row before = gone;
    Row fresh = Row::packed_blank(30);
    EXPECT_EQ(fresh.len(), 30u);
    EXPECT_TRUE(fresh == Row(30));

    size_t occ = gone.occ();
    std::vector<Cell> cells = gone.pack_and_take();
    ASSERT_EQ(cells.size(), 30u);
    fresh.adopt(std::move(cells), occ);
    fresh.reset(Cell::blank(NamedColor::Blue));
    EXPECT_TRUE(gone == before);
    Row expected(30);
    expected.reset(Cell::blank(NamedColor::Blue));
    EXPECT_TRUE(fresh == expected);

    // An already packed row has no cells to hand on.
    EXPECT_TRUE(gone.pack_and_take().empty());
    EXPECT_TRUE(gone == before);
}

TEST(RowPack, PackedExtrasStayShared) {
    Row row = ascii_row("x", 4);
    row.cell_mut(0).push_zerowidth(U'\u0301');
    const auto* extra = row[0].extra.get();
    row.pack();
    Row copy = row;
    row.shed();
    EXPECT_EQ(copy[0].extra.get(), extra);
    EXPECT_EQ(copy[0].extra.use_count(), 3u);  // the block, its copy's block and this cell
}

}  // namespace
}  // namespace kestrel_terminal::grid
