#include <gtest/gtest.h>

#include "grid/grid_text.hpp"
#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::term {
namespace {

using cell::Color;
using cell::Flags;
using cell::Hyperlink;
using cell::HyperlinkInner;
using vetch::ansi::NamedColor;
using vetch::ansi::Rgb;
namespace link_table = cell::link_table;

std::string write(const GridCheckpoint& checkpoint) {
    base::VectorSink sink;
    EXPECT_TRUE(write_grid_checkpoint(checkpoint, sink));
    return std::string(base::as_text(sink.bytes()));
}

// A 1-line, 2-column checkpoint whose first cell (or first row) is replaced.
std::string with_first_cell(std::string_view cell) {
    grid::Grid g(1, 2, 0);
    std::string text = write(GridCheckpoint::capture(g, g, false));
    std::string marker = "\"inner\":[{\"inner\":[{}";
    size_t at = text.find(marker);
    return text.replace(at + marker.size() - 2, 2, cell);
}

std::string with_first_row(std::string_view row) {
    grid::Grid g(1, 2, 0);
    std::string text = write(GridCheckpoint::capture(g, g, false));
    std::string old_row = R"({"inner":[{},{}],"occ":0})";
    return text.replace(text.find(old_row), old_row.size(), row);
}

cell::Cell first_cell(const GridCheckpoint& c) {
    return c.active.raw.inner[0][0];
}

struct BadCase {
    const char* name;
    std::string text;
    const char* error;  // a part of the message
};

class CheckpointRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(CheckpointRefuses, WithItsMessage) {
    auto guard = link_table::enter(link_table::LinkScope::load());
    link_table::load({{"a", "x"}, {"b", "y"}});
    auto read = read_grid_checkpoint(GetParam().text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find(GetParam().error), std::string::npos)
        << read.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckpointRefuses,
    ::testing::Values(
        BadCase{"RowWithoutOcc", with_first_row(R"({"inner":[{},{}]})"), "missing field `occ`"},
        BadCase{"RowArrayTooShort", with_first_row(R"([[{},{}]])"),
                "invalid length 1, expected struct Row with 3 elements"},
        BadCase{"RowArrayTooLong", with_first_row(R"([[{},{}],0,0,0])"), "trailing characters"},
        BadCase{"CharacterTwice", with_first_cell(R"({"c":"a","c":"b"})"), "duplicate field `c`"},
        BadCase{"CharacterOfTwo", with_first_cell(R"({"c":"ab"})"), "expected a character"},
        BadCase{"FlagsNumber", with_first_cell(R"({"flags":2})"),
                "expected a string value of `|` separated flags"},
        BadCase{"FlagsEmptyPiece", with_first_cell(R"({"flags":"BOLD | | ITALIC"})"),
                "encountered empty flag"},
        BadCase{"FlagsTrailingBar", with_first_cell(R"({"flags":"BOLD|"})"),
                "encountered empty flag"},
        BadCase{"FlagsLowerCase", with_first_cell(R"({"flags":"bold"})"),
                "unrecognized named flag `bold`"},
        BadCase{"FlagsBadHex", with_first_cell(R"({"flags":"0xzz"})"), "invalid hex flag `zz`"},
        BadCase{"FlagsTooWide", with_first_cell(R"({"flags":"0x10000"})"), "invalid hex flag"},
        BadCase{"LinkBeyondTable", with_first_cell(R"({"extra":{"hyperlink":2}})"),
                "hyperlink index outside the link table"},
        BadCase{"LinkNegative", with_first_cell(R"({"extra":{"hyperlink":-1}})"),
                "untagged enum Repr"},
        BadCase{"LinkString", with_first_cell(R"({"extra":{"hyperlink":"1"}})"),
                "untagged enum Repr"},
        BadCase{"LinkInlineWithoutUri",
                with_first_cell(R"({"extra":{"hyperlink":{"inner":{"id":"a"}}}})"),
                "untagged enum Repr"},
        BadCase{"UnderlineColorBareNumber", with_first_cell(R"({"extra":{"underline_color":5}})"),
                "invalid type"},
        BadCase{"UnderlineColorBareName", with_first_cell(R"({"extra":{"underline_color":"Red"}})"),
                "invalid type"},
        BadCase{"UnderlineColorUnknownKind",
                with_first_cell(R"({"extra":{"underline_color":{"Rgb":1}}})"),
                "unknown variant `Rgb`"},
        BadCase{"HexColorShort", with_first_cell(R"({"fg":"#ff001"})"), "invalid #rrggbb colour"},
        BadCase{"HexColorBadDigit", with_first_cell(R"({"fg":"#ff001g"})"),
                "invalid #rrggbb colour"},
        BadCase{"ColorNull", with_first_cell(R"({"fg":null})"), "untagged enum Shape"},
        BadCase{"ColorOutOfRange", with_first_cell(R"({"bg":256})"), "untagged enum Shape"},
        BadCase{"ColorUnknownName", with_first_cell(R"({"fg":"Pink"})"), "unknown variant `Pink`"},
        BadCase{"Truncated", R"({"active":)" + std::string("x"), "at line 1"},
        BadCase{"NotJson", "{", "at line 1"},
        BadCase{"TrailingText", with_first_cell("{}") + "x", "trailing characters"},
        BadCase{"CellTooLong", with_first_cell("[\" \",256,257,\"\",null,1]"),
                "trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader reads rows and cells while it parses. What it refuses, and with
// which words, must be what reading the whole tree first gives: a fault in
// the text before any fault in a record, then the faults of the records in
// the order their members are read, whatever order they are written in.
base::json::JResult<GridCheckpoint> read_from_tree(std::string_view text) {
    auto tree = base::json::parse(text);
    if (!tree) return tl::unexpected(tree.error());
    return grid_checkpoint_from_json(*tree);
}

// A checkpoint written as arrays whose grids have one row each.
std::string with_rows(std::string_view active_row, std::string_view inactive_row,
                      std::string_view tail = "") {
    auto grid = [](std::string_view row) { return "[[[" + std::string(row) + "],0,1,1],1,1,0,0]"; };
    std::string cursor = R"([[0,0],[],["Ascii","Ascii","Ascii","Ascii"],false])";
    return "[" + grid(active_row) + "," + grid(inactive_row) + "," + cursor + "," + cursor + "," +
           cursor + "," + cursor + ",false" + std::string(tail) + "]";
}

class StreamingRead : public ::testing::TestWithParam<BadCase> {};

TEST_P(StreamingRead, RefusesAsTheTreeDoes) {
    auto guard = link_table::enter(link_table::LinkScope::load());
    link_table::load({{"a", "x"}});
    auto streamed = read_grid_checkpoint(GetParam().text);
    auto tree = read_from_tree(GetParam().text);
    ASSERT_FALSE(streamed);
    ASSERT_FALSE(tree);
    EXPECT_EQ(streamed.error().message, tree.error().message);
    EXPECT_NE(streamed.error().message.find(GetParam().error), std::string::npos)
        << streamed.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingRead,
    ::testing::Values(
        BadCase{"FirstBadCellWins", with_first_row(R"({"inner":[{"c":"ab"},{"flags":2}],"occ":0})"),
                "expected a character"},
        BadCase{"CellsBeforeOccWhateverTheOrder",
                with_first_row(R"({"occ":"x","inner":[{"c":"ab"},{}]})"), "expected a character"},
        BadCase{"MissingCellsBeforeABadOcc", with_first_row(R"({"occ":"x"})"),
                "missing field `inner`"},
        BadCase{"ShortRowBeforeItsBadCell", with_first_row(R"([[{"c":"ab"},{}]])"),
                "invalid length 1, expected struct Row with 3 elements"},
        BadCase{"LongRowBeforeItsBadCell", with_first_row(R"([[{"c":"ab"},{}],0,0,{}])"),
                "trailing characters"},
        BadCase{"SyntaxAfterABadCell", with_first_cell(R"({"c":"ab"})").substr(0, 60), "at line 1"},
        BadCase{"TrailingTextAfterABadCell", with_first_cell(R"({"c":"ab"})") + " x",
                "trailing characters at line 1"},
        BadCase{"RepeatedKeyAfterABadCell",
                with_first_row(R"({"inner":[{"c":"ab"},{"fg":1,"fg":2}],"occ":0})"),
                "duplicate field `fg`"},
        BadCase{"RepeatedKeyInsideASkippedMember",
                with_first_cell(R"({"unknown":{"a":[1,{"b":2,"b":3}]}})"), "duplicate field `b`"},
        BadCase{"CellTooLongByAList", with_first_cell(R"([" ",256,257,"",null,[1,2]])"),
                "trailing characters"},
        BadCase{"RowsNotAList", "[[[{}" + with_rows("[[{}],0]", "[[{}],0]").substr(13),
                "invalid type: map, expected a sequence"},
        BadCase{"ActiveReadBeforeInactive",
                with_rows(R"([[{"flags":2}],0])", R"([[{"c":"ab"}],0])"),
                "expected a string value of `|` separated flags"},
        BadCase{"InactiveWhenActiveReads", with_rows(R"([[{}],0])", R"([[{"c":"ab"}],0])"),
                "expected a character"},
        BadCase{"ExtraMemberOfTheCheckpoint", with_rows(R"([[{}],0])", R"([[{}],0])", ",{}"),
                "trailing characters"},
        BadCase{"BadRowAfterAGoodOne", with_rows(R"([[{}],0],[[{}],0],7)", R"([[{}],0])"),
                "invalid type: integer `7`, expected struct Row"},
        BadCase{"LinkIndexStreamed", with_rows(R"([[{"extra":{"hyperlink":1}}],0])", "[[{}],0]"),
                "hyperlink index outside the link table"}),
    [](const auto& info) { return std::string(info.param.name); });

// A ring past the ceilings reads (the reader checks forms only) but is no
// longer kept, and no terminal accepts it.
TEST(StreamingRead, StopsKeepingARingPastTheCeilings) {
    std::string wide_row = "[[{}";
    for (size_t i = 1; i <= MAX_ROW_CELLS; ++i) wide_row += ",{}";
    wide_row += "],0]";
    std::string many_rows = "[[{}],0]";
    for (size_t i = 1; i <= MAX_GRID_ROWS; ++i) many_rows += ",[[{}],0]";
    for (const std::string& rows : {wide_row, many_rows}) {
        auto read = read_grid_checkpoint(with_rows(rows, "[[{}],0]"));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_TRUE(read->active.raw.over_limits);
        EXPECT_TRUE(read->active.raw.inner.empty());
        EXPECT_FALSE(read->inactive.raw.over_limits);
        EXPECT_EQ(read->accept(1, 1, 0, false).error().message(),
                  "invalid grid checkpoint storage or screen mode");
    }
}

TEST(CheckpointRead, CharsetsMustBeFour) {
    grid::Grid g(1, 2, 0);
    std::string text = write(GridCheckpoint::capture(g, g, false));
    std::string four = R"(["Ascii","Ascii","Ascii","Ascii"])";
    for (auto [replacement, error] :
         {std::pair{R"(["Ascii","Ascii","Ascii"])", "invalid length 3"},
          std::pair{R"(["Ascii","Ascii","Ascii","Ascii","Ascii"])", "trailing characters"},
          std::pair{R"(["Ascii","Ascii","Ascii","Latin1"])", "unknown variant `Latin1`"},
          std::pair{R"({"G0":"Ascii"})", "invalid type"}}) {
        std::string bad = text;
        bad.replace(bad.find(four), four.size(), replacement);
        auto read = read_grid_checkpoint(bad);
        ASSERT_FALSE(read) << replacement;
        EXPECT_NE(read.error().message.find(error), std::string::npos) << read.error().message;
    }
}

TEST(CheckpointRead, DefaultsAndLooseForms) {
    struct Case {
        const char* cell;
        cell::Cell expected;
    };
    cell::Cell bold;
    bold.flags = Flags::BOLD;
    cell::Cell indexed_fg;
    indexed_fg.fg = Color::indexed(7);
    cell::Cell named_fg;
    named_fg.fg = NamedColor::White;
    cell::Cell spec_fg;
    spec_fg.fg = Rgb{255, 0, 16};
    cell::Cell cursor_fg;
    cursor_fg.fg = NamedColor::Cursor;
    cell::Cell bold_italic;
    bold_italic.flags = Flags::BOLD_ITALIC;
    for (const Case& tc : std::initializer_list<Case>{
             {"{}", cell::Cell()},
             {"[]", cell::Cell()},
             {R"({"unknown":[1,{"x":2}]})", cell::Cell()},
             {R"({"flags":"  "})", cell::Cell()},
             {R"({"extra":null})", cell::Cell()},
             {R"({"flags":"BOLD"})", bold},
             {R"({"flags":"BOLD|ITALIC"})", bold_italic},
             {R"({"flags":" BOLD | ITALIC "})", bold_italic},
             {R"({"flags":"BOLD_ITALIC"})", bold_italic},
             {R"({"fg":7})", indexed_fg},
             {R"({"fg":"White"})", named_fg},
             {R"({"fg":"#FF0010"})", spec_fg},
             {R"({"fg":{"Spec":[255,0,16]}})", spec_fg},
             {R"({"fg":{"Named":18}})", cursor_fg},
             {R"({"fg":{"0":"Cursor"}})", cursor_fg},
         }) {
        auto read = read_grid_checkpoint(with_first_cell(tc.cell));
        ASSERT_TRUE(read) << tc.cell << ": " << read.error().message;
        EXPECT_EQ(first_cell(*read), tc.expected) << tc.cell;
    }
}

TEST(CheckpointRead, EmptyExtraStillGivesAnExtraRecord) {
    auto read = read_grid_checkpoint(with_first_cell(R"({"extra":{}})"));
    ASSERT_TRUE(read);
    EXPECT_TRUE(first_cell(*read).extra);
}

TEST(CheckpointRead, RowMarksDefaultToNone) {
    auto read = read_grid_checkpoint(with_first_row(R"({"inner":[{},{}],"occ":1})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->active.raw.inner[0].marks, grid::RowMarks());
    EXPECT_EQ(read->active.raw.inner[0].occ(), 1u);
}

TEST(CheckpointRead, NumberedLinksAreSharedInlineOnesAreNot) {
    auto guard = link_table::enter(link_table::LinkScope::load());
    link_table::load({{"a", "x"}, {"b", "y"}});
    std::string row = R"({"inner":[{"extra":{"hyperlink":1}},{"extra":{"hyperlink":1}}],"occ":2})";
    auto read = read_grid_checkpoint(with_first_row(row));
    ASSERT_TRUE(read);
    const grid::Row& r = read->active.raw.inner[0];
    ASSERT_TRUE(r[0].hyperlink());
    EXPECT_EQ(r[0].hyperlink()->id(), "b");
    EXPECT_EQ(r[0].hyperlink()->record(), r[1].hyperlink()->record());

    std::string inline_link = R"({"extra":{"hyperlink":{"inner":{"id":"a","uri":"x"}}}})";
    read = read_grid_checkpoint(
        with_first_row("{\"inner\":[" + inline_link + "," + inline_link + "],\"occ\":2}"));
    ASSERT_TRUE(read);
    const grid::Row& s = read->active.raw.inner[0];
    EXPECT_EQ(*s[0].hyperlink(), *s[1].hyperlink());
    EXPECT_NE(s[0].hyperlink()->record(), s[1].hyperlink()->record());
}

TEST(CheckpointRead, LinkNumberNeedsALoadedTable) {
    auto read = read_grid_checkpoint(with_first_cell(R"({"extra":{"hyperlink":0}})"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "hyperlink index outside the link table");
}

TEST(CheckpointRead, WholeRecordsAsArrays) {
    // One row of one cell, itself an empty array.
    std::string grid_array = R"([[[[[[]],0]],0,1,1],1,1,0,0])";
    std::string cursor = R"([[0,0],[],["Ascii","Ascii","Ascii","Ascii"],false])";
    std::string text = "[" + grid_array + "," + grid_array + "," + cursor + "," + cursor + "," +
                       cursor + "," + cursor + ",false]";
    auto read = read_grid_checkpoint(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->accept(1, 1, 0, false));
    EXPECT_EQ(read_grid_checkpoint("[" + grid_array + "]").error().message,
              "invalid length 1, expected struct GridCheckpoint with 7 elements");
}

// Everything the writer writes reads back to the same grids and cursors.
TEST(CheckpointRoundTrip, GridsComeBackAsTheyWere) {
    grid::Grid primary(3, 6, 10);
    grid::testing::put_line(primary, 0, U"héll世", true);
    grid::testing::put_line(primary, 1, U"\"q\"\t");
    primary.scroll_up({0, 3}, 2);
    grid::testing::put_line(primary, 2, U"x");
    primary[Line(2)].cell_mut(0).push_zerowidth(U'\u0301');
    primary[Line(2)].cell_mut(1).set_hyperlink(Hyperlink("id", "https://example.com/?a=\"b\""));
    primary[Line(2)].cell_mut(2).set_underline_color(Color(Rgb{1, 2, 3}));
    primary[Line(2)].cell_mut(3).fg = Color::indexed(200);
    primary[Line(2)].cell_mut(3).flags = Flags(0x8000) | Flags::UNDERCURL;
    primary[Line(-1)].marks = grid::RowMarks::PROMPT | grid::RowMarks::DONE_FAIL;
    primary.cursor.point = {2, 5};
    primary.cursor.input_needs_wrap = true;
    primary.cursor.template_cell.set_hyperlink(Hyperlink("t", "u"));
    primary.saved_cursor.point = {1, 1};
    primary.scroll_display({grid::Scroll::Kind::Delta, 1});
    grid::Grid alternate(3, 6, 0);
    alternate.cursor.charsets[grid::CharsetSlot::G3] =
        vetch::ansi::StandardCharset::SpecialCharacterAndLineDrawing;

    base::VectorSink first;
    std::vector<Hyperlink> links;
    {
        auto guard = link_table::enter(link_table::LinkScope::save());
        ASSERT_TRUE(write_grid_checkpoint(alternate, primary, true, first));
        links = link_table::take_links();
    }
    std::vector<HyperlinkInner> table;
    for (const Hyperlink& l : links) table.push_back(l.inner());

    auto guard = link_table::enter(link_table::LinkScope::load());
    link_table::load(table);
    auto read = read_grid_checkpoint(base::as_text(first.bytes()));
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->accept(3, 6, 10, true));
    auto [active, inactive] = std::move(*read).into_grids();
    EXPECT_EQ(active.raw(), alternate.raw());
    EXPECT_EQ(inactive.raw(), primary.raw());
    EXPECT_EQ(inactive.cursor, primary.cursor);
    EXPECT_EQ(inactive.saved_cursor, primary.saved_cursor);
    EXPECT_EQ(active.cursor, alternate.cursor);
    EXPECT_EQ(inactive.display_offset(), 1u);

    base::VectorSink second;
    {
        auto save = link_table::enter(link_table::LinkScope::save());
        ASSERT_TRUE(write_grid_checkpoint(active, inactive, true, second));
    }
    EXPECT_EQ(second.bytes(), first.bytes());
}

}  // namespace
}  // namespace kestrel_terminal::term
