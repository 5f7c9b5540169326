#include "brisel_vt/checksum.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::checksum {
namespace {

using kestrel_terminal::term::cell::CellExtra;
using kestrel_terminal::term::cell::ExtraRef;
using kestrel_terminal::term::cell::Flags;
using kestrel_terminal::term::cell::Hyperlink;
using vetch::ansi::NamedColor;
using vetch::ansi::Rgb;

uint64_t fold(const Cell& c, uint64_t seed = 1) {
    cell(seed, c);
    return seed;
}

uint64_t words(std::initializer_list<uint64_t> ws, uint64_t seed = 1) {
    for (uint64_t w : ws) seed = mix(seed, w);
    return seed;
}

// The blank default cell folds two words: SP, then fg (Named 256) low and
// bg (Named 257) high.
constexpr uint64_t BLANK_COLOURS = 0x01000100ull + (0x01000101ull << 32);

TEST(Checksum, BlankCellFoldsTwoWords) {
    EXPECT_EQ(fold(Cell{}), words({32, BLANK_COLOURS}));
    // Fixed value: peers compare it, so the arithmetic must not drift.
    EXPECT_EQ(fold(Cell{}), 0xc0f9434234e661a6ull);
}

TEST(Checksum, PackedColours) {
    EXPECT_EQ(packed_color(NamedColor::Red), 0x01000001u);
    EXPECT_EQ(packed_color(NamedColor::DimForeground), 0x0100010Cu);
    EXPECT_EQ(packed_color(Color::indexed(196)), 0x020000C4u);
    EXPECT_EQ(packed_color(Rgb{1, 2, 3}), 0x03010203u);
}

TEST(Checksum, EveryPartOfTheExtrasFolds) {
    Cell c;
    c.c = U'a';
    c.flags = Flags::BOLD;
    c.fg = Color::indexed(196);
    c.bg = Rgb{0x10, 0x20, 0x30};
    c.push_zerowidth(U'\u0301');
    c.set_underline_color(NamedColor::Magenta);
    c.set_hyperlink(Hyperlink("id", "https://example.com/x"));
    EXPECT_EQ(fold(c), 0x61126e33607025e0ull);
}

TEST(Checksum, EmptyExtrasFoldLikeNone) {
    Cell with;
    with.extra = ExtraRef(CellExtra{});
    EXPECT_EQ(fold(with), fold(Cell{}));
}

TEST(Checksum, UnderlineColourWord) {
    Cell c;
    c.set_underline_color(NamedColor::Magenta);
    // No zero-width characters, the underline word, no hyperlink.
    EXPECT_EQ(fold(c), words({32, BLANK_COLOURS, 0x6578747261ull, (1ull << 32) + 0x01000005, 0}));
}

TEST(Checksum, HyperlinkWithEmptyIdStillDiffersFromNone) {
    Cell linked;
    linked.set_hyperlink(Hyperlink("", "ab"));
    // Extra tag, no underline colour, id length 0 and no id chunk, the uri.
    EXPECT_EQ(fold(linked),
              words({32, BLANK_COLOURS, 0x6578747261ull, 0, 0, 2, uint64_t('a') | ('b' << 8)}));
    Cell underlined;
    underlined.set_underline_color(NamedColor::Foreground);
    EXPECT_NE(fold(linked), fold(Cell{}));
    EXPECT_NE(fold(linked), fold(underlined));
}

TEST(Checksum, CellsThatShowDifferentThingsDiffer) {
    Cell spacer;
    spacer.flags = Flags::WIDE_CHAR_SPACER;
    Cell wrapped;
    wrapped.flags = Flags::WRAPLINE;
    Cell red_bg;
    red_bg.bg = NamedColor::Red;
    Cell red_fg;
    red_fg.fg = NamedColor::Red;
    Cell mark;
    mark.push_zerowidth(U'\u0301');
    Cell letter;
    letter.c = U'x';
    const uint64_t blank = fold(Cell{});
    for (const Cell* other : {&spacer, &wrapped, &red_bg, &red_fg, &mark, &letter}) {
        EXPECT_NE(fold(*other), blank);
    }
    EXPECT_NE(fold(red_bg), fold(red_fg));
}

TEST(Checksum, FinishAvalanche) {
    EXPECT_EQ(finish(0), 0u);
    EXPECT_EQ(finish(1), 0x5692161d100b05e5ull);
}

// Links opened without an id are numbered by the process that reads them,
// so two terminals fed the same bytes number them apart: the number must
// not make their screens look different.
TEST(Checksum, NumberedIdsFoldLikeNoId) {
    auto linked = [](std::string id) {
        Cell c;
        c.set_hyperlink(Hyperlink(std::move(id), "u"));
        return fold(c);
    };
    EXPECT_EQ(linked("17_kestrel"), linked(""));
    EXPECT_EQ(linked("3_kestrel"), linked("17_kestrel"));
    EXPECT_NE(linked("x"), linked(""));
    EXPECT_NE(linked("_kestrel"), linked(""));
    EXPECT_NE(linked("a1_kestrel"), linked(""));
}

TEST(Checksum, SameBytesSameChecksumWithLinksWithoutId) {
    const std::string_view bytes = "\x1b]8;;https://example.com/\x1b\\link\x1b]8;;\x1b\\";
    term::VtTerm a(100, 20, 2);
    term::VtTerm b(100, 20, 2);
    a.feed(bytes);
    b.feed(bytes);
    EXPECT_EQ(a.checksum(), b.checksum());
}

}  // namespace
}  // namespace brisel_vt::checksum
