// Printed cells take the template's rendition whatever the cells held, and
// the cells after them keep theirs.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

using vetch::ansi::Color;
using vetch::ansi::NamedColor;

struct RenditionCase {
    const char* name;
    std::string input;  // ends by printing "ab" at the start of the bottom line
    Color printed_bg;
    Color after_bg;
};

const Color DEFAULT_BG(NamedColor::Background);
const Color RED(NamedColor::Red);

const RenditionCase RENDITION_CASES[] = {
    {"DefaultOverErasedInColour", "\x1b[5H\x1b[41m\x1b[K\x1b[0mab", DEFAULT_BG, RED},
    {"DefaultOverLineScrolledInColour", "\x1b[5H\x1b[41m\n\x1b[0mab", DEFAULT_BG, RED},
    {"ColourOverDefault", "\x1b[5H\x1b[41mab", RED, DEFAULT_BG},
    {"DefaultOverPrintedColour", "\x1b[5H\x1b[41mabcd\r\x1b[0mab", DEFAULT_BG, RED},
    {"DefaultOverDefault", "\x1b[5Hxyz\rab", DEFAULT_BG, DEFAULT_BG},
};

class PrintRendition : public ::testing::TestWithParam<RenditionCase> {};

TEST_P(PrintRendition, PrintedCellsTakeTheTemplate) {
    const auto& c = GetParam();
    Screen s(10, 5);
    s.feed(c.input);
    const auto& row = s.term.grid[Line(4)];
    for (Column col = 0; col < 2; ++col) {
        EXPECT_EQ(row[col].c, col == 0 ? U'a' : U'b');
        EXPECT_EQ(row[col].bg, c.printed_bg) << "column " << col;
        EXPECT_EQ(row[col].fg, Color(NamedColor::Foreground)) << "column " << col;
        EXPECT_TRUE(row[col].flags.is_empty()) << "column " << col;
    }
    EXPECT_EQ(row[3].bg, c.after_bg);
}

INSTANTIATE_TEST_SUITE_P(Term, PrintRendition, ::testing::ValuesIn(RENDITION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel_terminal::test
