#include <thread>

#include <gtest/gtest.h>

#include "kestrel_terminal/char_width.hpp"
#include "kestrel_terminal/term/cell.hpp"

namespace kestrel_terminal::term::cell {
namespace {

TEST(Cell, PlainCellIsSmall) {
    static_assert(sizeof(Cell) <= 24);
}

TEST(Cell, EmptyIgnoresLinksAndUnderlineColours) {
    Cell cell;
    cell.set_hyperlink(Hyperlink("a", "b"));
    cell.set_underline_color(Color::indexed(1));
    EXPECT_TRUE(cell.is_empty());
    cell.push_zerowidth(U'\u0301');
    EXPECT_FALSE(cell.is_empty());
    Cell underlined;
    underlined.flags = Flags::UNDERLINE;
    EXPECT_FALSE(underlined.is_empty());
    Cell tab;
    tab.c = U'\t';
    EXPECT_TRUE(tab.is_empty());
}

TEST(Cell, ClearingTheLastPropertyDropsTheExtras) {
    Cell cell;
    cell.set_hyperlink(Hyperlink("a", "b"));
    cell.set_hyperlink(std::nullopt);
    EXPECT_FALSE(cell.extra);

    cell.set_hyperlink(Hyperlink("a", "b"));
    cell.set_underline_color(Color::indexed(2));
    cell.set_hyperlink(std::nullopt);
    ASSERT_TRUE(cell.extra);
    EXPECT_EQ(cell.underline_color(), Color::indexed(2));
    cell.set_underline_color(std::nullopt);
    EXPECT_FALSE(cell.extra);
}

TEST(Cell, SharedExtrasAreCopiedOnWrite) {
    Cell a;
    a.set_hyperlink(Hyperlink("a", "x"));
    Cell b = a;
    EXPECT_EQ(a.extra.get(), b.extra.get());
    b.set_hyperlink(Hyperlink("b", "y"));
    EXPECT_EQ(a.hyperlink()->id(), "a");
    EXPECT_EQ(b.hyperlink()->id(), "b");
}

TEST(Cell, ClearWideKeepsEmptiedExtras) {
    Cell cell;
    cell.c = U'世';
    cell.flags = Flags::WIDE_CHAR | Flags::BOLD;
    cell.push_zerowidth(U'\u0301');
    cell.clear_wide();
    EXPECT_EQ(cell.c, U' ');
    EXPECT_EQ(cell.flags, Flags::BOLD);
    ASSERT_TRUE(cell.extra);
    EXPECT_TRUE(cell.zerowidth().empty());
}

TEST(Hyperlink, GeneratedIdsAreDistinct) {
    Hyperlink given = Hyperlink::from_parser({std::string("x"), "u"});
    EXPECT_EQ(given.id(), "x");
    Hyperlink first = Hyperlink::from_parser({std::nullopt, "u"});
    Hyperlink second = Hyperlink::from_parser({std::nullopt, "u"});
    EXPECT_TRUE(first.id().ends_with("_kestrel"));
    EXPECT_EQ(std::stoul(second.id()), std::stoul(first.id()) + 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.to_parser().id, first.id());
}

TEST(LinkTable, SaveNumbersDistinctLinks) {
    auto guard = link_table::enter(link_table::LinkScope::save());
    Hyperlink a("a", "x"), b("b", "y");
    EXPECT_EQ(link_table::intern(a), 0u);
    EXPECT_EQ(link_table::intern(b), 1u);
    EXPECT_EQ(link_table::intern(a), 0u);
    EXPECT_EQ(link_table::intern(Hyperlink("a", "x")), 0u);
    EXPECT_EQ(link_table::resolve(0), std::nullopt);
    EXPECT_EQ(link_table::take_links().size(), 2u);
    EXPECT_EQ(link_table::intern(a), std::nullopt);  // taken out: Off now
}

TEST(LinkTable, OutsideTheirScopesNothingAnswers) {
    EXPECT_EQ(link_table::intern(Hyperlink("a", "x")), std::nullopt);
    EXPECT_EQ(link_table::resolve(0), std::nullopt);
    link_table::load({{"a", "x"}});
    EXPECT_EQ(link_table::resolve(0), std::nullopt);
}

TEST(LinkTable, LoadResolvesByPosition) {
    auto guard = link_table::enter(link_table::LinkScope::load());
    link_table::load({{"a", "x"}, {"b", "y"}});
    ASSERT_TRUE(link_table::resolve(1));
    EXPECT_EQ(link_table::resolve(1)->id(), "b");
    EXPECT_EQ(link_table::resolve(1)->record(), link_table::resolve(1)->record());
    EXPECT_EQ(link_table::resolve(2), std::nullopt);
}

TEST(LinkTable, ScopesNestAndArePerThread) {
    auto outer = link_table::enter(link_table::LinkScope::load());
    link_table::load({{"a", "x"}});
    {
        auto inner = link_table::enter(link_table::LinkScope::save());
        EXPECT_EQ(link_table::resolve(0), std::nullopt);
        std::thread([] {
            EXPECT_EQ(link_table::intern(Hyperlink("a", "x")), std::nullopt);
        }).join();
    }
    ASSERT_TRUE(link_table::resolve(0));
    EXPECT_EQ(link_table::resolve(0)->uri(), "x");
}

TEST(CharWidth, PinnedTable) {
    struct Case {
        char32_t c;
        int width;
    };
    for (const Case& tc : std::initializer_list<Case>{
             {U'a', 1},
             {U' ', 1},
             {U'\u00e9', 1},
             {U'\u0301', 0},
             {U'\u200b', 0},
             {U'\u00ad', 1},
             {U'\u4e16', 2},
             {U'\uff21', 2},
             {U'\u1160', 0},
             {U'\x07', 0},
             {U'\U0001F600', 2},
             {U'\U00020000', 2},
             {U'\U0003FFFD', 2},
             {U'\U0010FFFF', 1},
             {char32_t(0x110000), 1},
         }) {
        EXPECT_EQ(char_width(tc.c), tc.width) << std::hex << uint32_t(tc.c);
    }
    EXPECT_EQ(char_width_unicode_version(), "15.0.0");
}

}  // namespace
}  // namespace kestrel_terminal::term::cell
