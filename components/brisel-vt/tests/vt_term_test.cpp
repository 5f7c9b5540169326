#include <gtest/gtest.h>

#include <string>

#include "vt_term_fixture.hpp"

namespace brisel_vt::test {
namespace {

using term::TailSpec;

const std::string SESSION =
    "\x1b]133;A\x07$ \x1b]133;B\x07ls -l\r\n\x1b]133;C\x07"
    "total 8\r\n\x1b[1;34mdir\x1b[0m  file\xe4\xb8\xad\r\n\x1b]133;D;0\x07"
    "\x1b]8;id=l1;http://x\x07link\x1b]8;;\x07 \x1b[4:3m\x1b[58;5;9mwavy\x1b[0m\r\n$ ";

TEST(VtTermChecksum, SameForAnyChunking) {
    VtTerm whole(1000, 30, 6);
    whole.feed(SESSION);
    for (size_t step : {1u, 2u, 3u, 7u}) {
        VtTerm split(1000, 30, 6);
        for (size_t i = 0; i < SESSION.size(); i += step) {
            split.feed(std::string_view(SESSION).substr(i, step));
        }
        EXPECT_EQ(split.checksum(), whole.checksum()) << "step " << step;
    }
}

TEST(VtTermChecksum, SeesCellsCursorStyleModesAndWin32Input) {
    VtTerm base(1000, 20, 4);
    base.feed("abc");
    const uint64_t h = base.checksum();
    const std::vector<std::string> changes = {
        "d",                     // a cell
        "\x1b[D",                // the cursor
        "\x1b[5 q",              // the cursor style
        "\x1b[?1h",              // a mode
        "\x1b[?9001h",           // the win32 input mode
        "\x1b[1m\x1b[D\x1b[1@",  // a rendition
    };
    for (const auto& change : changes) {
        VtTerm t(1000, 20, 4);
        t.feed("abc");
        t.feed(change);
        EXPECT_NE(t.checksum(), h) << testing::PrintToString(change);
    }
}

TEST(VtTermChecksum, IgnoresHistoryAndTheView) {
    VtTerm a(1000, 10, 2);
    VtTerm b(1000, 10, 2);
    a.feed("one\r\ntwo\r\nx\r\ny");
    b.feed("three\r\nfour\r\nx\r\ny");
    EXPECT_EQ(a.checksum(), b.checksum());
}

TEST(VtTermTail, StopsAtTheLastNonBlankRow) {
    VtTerm t(1000, 10, 8);
    t.feed("a\r\nb\r\nc\r\nd\r\ne\r\n");  // rows 5..7 stay blank
    EXPECT_EQ(t.tail(TailSpec{5, 5, 0}), "a\nb\nc\nd\ne");
    EXPECT_EQ(t.tail(TailSpec{2, 2, 0}), "d\ne");
}

TEST(VtTermTail, TakesRowsUntilEnoughAreNonBlank) {
    VtTerm t(1000, 10, 8);
    t.feed("a\r\n\r\n\r\nb\r\n\r\nc");
    EXPECT_EQ(t.tail(TailSpec{8, 1, 2}), "b\n\nc");
    EXPECT_EQ(t.tail(TailSpec{3, 1, 3}), "b\n\nc");
    EXPECT_EQ(t.tail(TailSpec{2, 1, 3}), "\nc");
    EXPECT_EQ(t.tail(TailSpec{8, 0, 0}), "");
}

TEST(VtTermTail, EmptyTerminalHasEmptyTail) {
    VtTerm t(1000, 10, 3);
    EXPECT_EQ(t.tail(TailSpec{3, 3, 0}), "");
}

TEST(VtTermTail, ReachesIntoHistory) {
    VtTerm t(1000, 10, 2);
    t.feed("h1\r\nh2\r\ns1\r\ns2");
    EXPECT_EQ(t.tail(TailSpec{10, 10, 0}), "h1\nh2\ns1\ns2");
}

TEST(VtTermJournal, ReadsThePrimaryScreenUnderTheAlternate) {
    VtTerm t(1000, 10, 4);
    t.feed("\x1b[31mred\x1b[0m\r\nplain\r\n");
    t.feed("\x1b[?1049hfull screen");
    const auto lines = t.journal_rows();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\x1b[0;31mred\x1b[0m");
    EXPECT_EQ(lines[1], "plain");
}

TEST(VtTermText, CoversHistoryAndScreen) {
    VtTerm t(1000, 10, 2);
    t.feed("h1\r\ns1\r\ns2");
    const auto text = t.text();
    EXPECT_EQ(text.rows.size(), 3u);
    EXPECT_EQ(text.lines, 2u);
    EXPECT_EQ(text.visible(), "s1\ns2");
}

}  // namespace
}  // namespace brisel_vt::test
