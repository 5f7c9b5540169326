#include "brisel_vt/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "text_fixture.hpp"

namespace brisel_vt::text {
namespace {

using test::FedTerm;

std::string row_of(std::string_view bytes, bool keep_trailing) {
    FedTerm t(10, 1);
    t.feed(bytes);
    return row_text(t.term.grid[0].cells(), keep_trailing);
}

TEST(Text, RowText) {
    struct Case {
        const char* name;
        std::string_view bytes;
        bool keep;
        std::string want;
    };
    const Case cases[] = {
        {"trailing spaces cut", "ab", false, "ab"},
        {"trailing spaces kept", "ab", true, "ab        "},
        {"wide character once",
         "\xe4\xb8\xad"
         "x",
         false,
         "\xe4\xb8\xad"
         "x"},
        {"tab cell reads as a space", "a\tb", false, "a       b"},
        {"zero-width after its base", "e\xcc\x81", false, "e\xcc\x81"},
        {"other blanks stay", "a\xc2\xa0", false, "a\xc2\xa0"},
        {"empty row", "", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_of(c.bytes, c.keep), c.want) << c.name;
    }
}

TEST(Text, VisibleScreen) {
    FedTerm empty(6, 3);
    EXPECT_EQ(Text::of(empty.term.grid).visible(), "");
    FedTerm one(6, 3);
    one.feed("hi  ");
    EXPECT_EQ(Text::of(one.term.grid).visible(), "hi");
    FedTerm middle(6, 3);
    middle.feed("\r\nx");
    EXPECT_EQ(Text::of(middle.term.grid).visible(), "\nx");
}

TEST(Text, RecentEndsAtTheLastNonBlankRow) {
    FedTerm t(6, 5);
    t.feed("a\r\nb\r\nc");
    Text text = Text::of(t.term.grid);
    EXPECT_EQ(text.recent(2, false), "b\nc");
    EXPECT_EQ(text.recent(10, false), "a\nb\nc");
    EXPECT_EQ(text.recent(0, false), "");
    FedTerm blank(6, 3);
    EXPECT_EQ(Text::of(blank.term.grid).recent(3, false), "");
}

TEST(Text, RecentUnwrappedCountsLogicalLines) {
    FedTerm t(4, 5);
    t.feed("xy\r\nabcdef");  // "abcd" wraps into "ef"
    Text text = Text::of(t.term.grid);
    EXPECT_EQ(text.recent(1, true), "abcdef");
    EXPECT_EQ(text.recent(2, true), "xy\nabcdef");
    EXPECT_EQ(text.recent(5, true), "xy\nabcdef");
    EXPECT_EQ(text.recent(1, false), "ef");
    EXPECT_EQ(text.recent(2, false), "abcd\nef");
}

TEST(Text, RecentReachesIntoHistory) {
    FedTerm t(6, 2);
    t.feed("1\r\n2\r\n3\r\n4");
    Text text = Text::of(t.term.grid);
    ASSERT_EQ(text.rows.size(), 4u);
    EXPECT_EQ(text.recent(3, false), "2\n3\n4");
}

TEST(Text, Range) {
    FedTerm t(6, 3);
    t.feed("a\r\nb\r\nc");
    Text text = Text::of(t.term.grid);
    EXPECT_EQ(text.range(1, 2), "b\nc");
    EXPECT_EQ(text.range(0, 1), "a");
    EXPECT_EQ(text.range(5, 2), "");
    EXPECT_EQ(text.range(3, 0), "");
    EXPECT_EQ(text.range(1, std::numeric_limits<size_t>::max()), "b\nc");
}

TEST(Text, JoinRowsKeepsSpacesOfWrappedRowsWhenUnwrapping) {
    FedTerm t(4, 3);
    t.feed("ab  cd\r\n\r\n");
    auto rows = grid_rows(t.term.grid);
    EXPECT_EQ(join_rows(rows, true, false), "ab  cd\n\n");
    EXPECT_EQ(join_rows(rows, true, true), "ab  cd");
    EXPECT_EQ(join_rows(rows, false, false), "ab\ncd\n\n");
}

}  // namespace
}  // namespace brisel_vt::text
