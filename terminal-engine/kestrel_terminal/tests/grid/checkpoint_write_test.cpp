#include <gtest/gtest.h>

#include "grid/grid_text.hpp"
#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::term {
namespace {

using cell::Cell;
using cell::Color;
using cell::Flags;
using cell::Hyperlink;
using vetch::ansi::NamedColor;
using vetch::ansi::Rgb;
namespace link_table = cell::link_table;

std::string write(const grid::Grid& active, const grid::Grid& inactive, bool alternate = false) {
    base::VectorSink sink;
    EXPECT_TRUE(write_grid_checkpoint(active, inactive, alternate, sink));
    return std::string(base::as_text(sink.bytes()));
}

// The JSON text of one cell, as the first cell of a one-cell grid.
std::string cell_json(const Cell& cell) {
    grid::Grid g(1, 1, 0);
    g[Line(0)].cell_mut(0) = cell;
    std::string text = write(g, grid::Grid(1, 1, 0));
    size_t start = text.find("\"inner\":[{\"inner\":[") + 19;
    size_t end = text.find("],\"occ\"", start);
    return text.substr(start, end - start);
}

Cell with(char32_t c, Color fg, Color bg, Flags flags) {
    Cell cell;
    cell.c = c;
    cell.fg = fg;
    cell.bg = bg;
    cell.flags = flags;
    return cell;
}

struct CellCase {
    const char* name;
    Cell cell;
    const char* json;
};

class CheckpointCellForm : public ::testing::TestWithParam<CellCase> {};

TEST_P(CheckpointCellForm, WritesOnlyWhatDiffersFromBlank) {
    EXPECT_EQ(cell_json(GetParam().cell), GetParam().json);
}

const Color FG = NamedColor::Foreground;
const Color BG = NamedColor::Background;

Cell underlined_in(Color color) {
    Cell cell;
    cell.set_underline_color(color);
    return cell;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckpointCellForm,
    ::testing::Values(
        CellCase{"Blank", Cell(), "{}"}, CellCase{"Letter", with(U'x', FG, BG, {}), R"({"c":"x"})"},
        CellCase{"IndexedBackground", with(U' ', FG, Color::indexed(1), {}), R"({"bg":1})"},
        CellCase{"BoldRedA", with(U'A', NamedColor::Red, BG, Flags::BOLD),
                 R"({"c":"A","fg":"Red","flags":"BOLD"})"},
        CellCase{"OnBlue", with(U'A', NamedColor::Red, NamedColor::Blue, Flags::BOLD),
                 R"({"c":"A","fg":"Red","bg":"Blue","flags":"BOLD"})"},
        CellCase{"NamedCursor", with(U' ', NamedColor::Cursor, BG, {}), R"({"fg":"Cursor"})"},
        CellCase{"Spec", with(U' ', Rgb{255, 0, 16}, BG, {}), R"({"fg":"#ff0010"})"},
        CellCase{"SpecPadded", with(U' ', Rgb{1, 2, 3}, BG, {}), R"({"fg":"#010203"})"},
        CellCase{"BoldItalic", with(U' ', FG, BG, Flags(0x6)), R"({"flags":"BOLD | ITALIC"})"},
        CellCase{"Spacer", with(U' ', FG, BG, Flags(0x40)), R"({"flags":"WIDE_CHAR_SPACER"})"},
        CellCase{"UnnamedBit", with(U' ', FG, BG, Flags(0x8000)), R"({"flags":"0x8000"})"},
        CellCase{"BoldAndUnnamed", with(U' ', FG, BG, Flags(0x8002)),
                 R"({"flags":"BOLD | 0x8000"})"},
        CellCase{"Quote", with(U'"', FG, BG, {}), R"({"c":"\""})"},
        CellCase{"Tab", with(U'\t', FG, BG, {}), R"({"c":"\t"})"},
        CellCase{"Control", with(U'\x01', FG, BG, {}), R"({"c":"\u0001"})"},
        CellCase{"Wide", with(U'世', FG, BG, Flags::WIDE_CHAR),
                 "{\"c\":\"\xE4\xB8\x96\",\"flags\":\"WIDE_CHAR\"}"},
        CellCase{"UnderlineIndexed", underlined_in(Color::indexed(4)),
                 R"({"extra":{"underline_color":{"Indexed":4}}})"},
        CellCase{"UnderlineNamed", underlined_in(NamedColor::Cursor),
                 R"({"extra":{"underline_color":{"Named":"Cursor"}}})"},
        CellCase{"UnderlineSpec", underlined_in(Rgb{255, 0, 16}),
                 R"({"extra":{"underline_color":{"Spec":{"r":255,"g":0,"b":16}}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckpointWrite, BlankRowIsInnerAndOcc) {
    grid::Grid g(1, 80, 0);
    std::string text = write(g, g);
    std::string row = "{\"inner\":[{}";
    for (int i = 1; i < 80; ++i) row += ",{}";
    row += "],\"occ\":0}";
    EXPECT_NE(text.find("\"raw\":{\"inner\":[" + row + "],\"zero\":0"), std::string::npos);
}

TEST(CheckpointWrite, MarksOnlyWhenSet) {
    grid::Grid g(2, 1, 0);
    g[Line(0)].marks = grid::RowMarks(0x5);
    std::string text = write(g, grid::Grid(1, 1, 0));
    EXPECT_NE(text.find(R"({"inner":[{}],"occ":0,"marks":5})"), std::string::npos);
    EXPECT_NE(text.find(R"({"inner":[{}],"occ":0})"), std::string::npos);
}

TEST(CheckpointWrite, CursorForm) {
    grid::Grid g(6, 11, 0);
    g.cursor.point = {5, 10};
    g.saved_cursor.input_needs_wrap = true;
    g.saved_cursor.charsets[grid::CharsetSlot::G0] =
        vetch::ansi::StandardCharset::SpecialCharacterAndLineDrawing;
    g.saved_cursor.charsets[grid::CharsetSlot::G1] =
        vetch::ansi::StandardCharset::SpecialCharacterAndLineDrawing;
    std::string text = write(g, grid::Grid(6, 11, 0));
    EXPECT_NE(
        text.find(R"("active_cursor":{"point":{"line":5,"column":10},"template":{},)"
                  R"("charsets":["Ascii","Ascii","Ascii","Ascii"],"input_needs_wrap":false})"),
        std::string::npos);
    EXPECT_NE(text.find(R"("charsets":["SpecialCharacterAndLineDrawing",)"
                        R"("SpecialCharacterAndLineDrawing","Ascii","Ascii"],)"
                        R"("input_needs_wrap":true})"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(R"(,"alternate":false})"));
}

TEST(CheckpointWrite, HyperlinksAreNumberedInWalkOrder) {
    grid::Grid active(1, 3, 0);
    grid::Grid inactive(1, 3, 0);
    Hyperlink a("a", "http://a");
    active[Line(0)].cell_mut(0).set_hyperlink(a);
    active[Line(0)].cell_mut(1).set_hyperlink(Hyperlink("a", "http://a"));  // equal, not same
    active[Line(0)].cell_mut(2).set_hyperlink(Hyperlink("b", "http://b"));
    inactive[Line(0)].cell_mut(0).set_hyperlink(Hyperlink("c", "http://c"));
    inactive[Line(0)].cell_mut(1).set_hyperlink(a);

    std::string first, second;
    std::vector<Hyperlink> links;
    {
        auto guard = link_table::enter(link_table::LinkScope::save());
        first = write(active, inactive);
        links = link_table::take_links();
    }
    {
        auto guard = link_table::enter(link_table::LinkScope::save());
        second = write(active, inactive);
    }
    EXPECT_EQ(first, second);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[2].id(), "c");
    EXPECT_NE(first.find(R"({"extra":{"hyperlink":0}},{"extra":{"hyperlink":0}},)"
                         R"({"extra":{"hyperlink":1}})"),
              std::string::npos);
    EXPECT_NE(first.find(R"([{"extra":{"hyperlink":2}},{"extra":{"hyperlink":0}},{}])"),
              std::string::npos);
}

TEST(CheckpointWrite, WithoutATableLinksGoInline) {
    grid::Grid g(1, 1, 0);
    g[Line(0)].cell_mut(0).set_hyperlink(Hyperlink("id\"1", "http://x"));
    EXPECT_NE(
        write(g, g).find(R"({"extra":{"hyperlink":{"inner":{"id":"id\"1","uri":"http://x"}}}})"),
        std::string::npos);
}

// A sink that refuses once it has taken `budget` bytes, as a capped sink does.
class CappedSink final : public base::ByteSink {
public:
    explicit CappedSink(size_t budget) : budget_(budget) {}
    base::Status write_all(std::span<const uint8_t> data) override {
        if (data.size() > budget_) return base::fail(base::Error::other("over budget"));
        budget_ -= data.size();
        return {};
    }

private:
    size_t budget_;
};

// Fails once with Interrupted, then takes everything.
class InterruptedOnceSink final : public base::ByteSink {
public:
    base::Status write_all(std::span<const uint8_t> data) override {
        if (!interrupted_) {
            interrupted_ = true;
            return base::fail(base::Error(base::ErrorKind::Interrupted, "interrupted"));
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    base::Bytes bytes;

private:
    bool interrupted_ = false;
};

TEST(CheckpointWrite, StopsAtTheFirstSinkError) {
    grid::Grid g(50, 200, 0);
    CappedSink sink(1000);
    auto status = write_grid_checkpoint(g, g, false, sink);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "over budget");
}

TEST(CheckpointWrite, RetriesAnInterruptedWrite) {
    grid::Grid g(2, 3, 0);
    InterruptedOnceSink sink;
    ASSERT_TRUE(write_grid_checkpoint(g, g, false, sink));
    EXPECT_EQ(std::string(base::as_text(sink.bytes)), write(g, g));
}

}  // namespace
}  // namespace kestrel_terminal::term
