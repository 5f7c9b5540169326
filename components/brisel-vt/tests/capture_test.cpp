#include "brisel_vt/capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisel_vt/vt_term.hpp"
#include "text_fixture.hpp"

namespace brisel_vt::state {
namespace {

using kestrel_terminal::term::TermMode;
using term::VtTerm;

const std::vector<std::string> NONE;

TEST(Capture, AlternateScreenUpOrDown) {
    VtTerm t(100, 10, 4);
    t.feed(
        "main\x1b[2;3H\x1b"
        "7\x1b[?1049h\x1b[3;4Halt");
    TermState up = capture(t, 0);
    ASSERT_TRUE(up.alternate.has_value());
    EXPECT_FALSE(up.hidden_saved.has_value());
    EXPECT_EQ(up.primary.content[0][0].c, U'm');
    EXPECT_EQ(up.alternate->content[2][3].c, U'a');

    t.feed("\x1b[?1049l");
    TermState down = capture(t, 0);
    EXPECT_FALSE(down.alternate.has_value());
    ASSERT_TRUE(down.hidden_saved.has_value());
    // Entering the alternate screen copied the primary cursor (line 1,
    // column 2) as the alternate grid's cursor; its saved cursor is blank.
    EXPECT_EQ(down.hidden_saved->line, 0);

    EXPECT_EQ(differences(up, down, {}).back(), "alternate screen: one is up, one is not");
}

TEST(Capture, HistoryAllowance) {
    VtTerm t(100, 6, 2);
    t.feed("h1\r\nh2\r\nh3\r\ns1\r\ns2");
    TermState none = capture(t, 0);
    EXPECT_EQ(none.primary.history, 0u);
    EXPECT_EQ(none.primary.content.size(), 2u);
    TermState five = capture(t, 5);
    EXPECT_EQ(five.primary.history, 3u);
    ASSERT_EQ(five.primary.content.size(), 5u);
    EXPECT_EQ(five.primary.content[0][1].c, U'1');
    EXPECT_EQ(five.primary.content[4][1].c, U'2');
}

TEST(Capture, CellsKeepAllFlagsPensOnlyDrawingAttributes) {
    VtTerm t(100, 4, 2);
    t.feed("\x1b[1mabcde");  // the first row wraps, bold
    TermState s = capture(t, 0);
    EXPECT_EQ(s.primary.content[0][3].flags, Flags::BOLD | Flags::WRAPLINE);
    EXPECT_EQ(s.primary.cursor.pen.flags, Flags::BOLD);
}

TEST(Capture, ModesNeverShowVi) {
    VtTerm t(100, 4, 2);
    auto& term = const_cast<kestrel_terminal::term::Term&>(t.terminal());
    term.mode.insert(TermMode::VI);
    TermState s = capture(t, 0);
    EXPECT_FALSE(TermMode(s.modes).contains(TermMode::VI));
    EXPECT_TRUE(TermMode(s.modes).contains(TermMode::SHOW_CURSOR));
}

TEST(Capture, CopiesTheRestOfTheState) {
    VtTerm t(100, 10, 3);
    t.feed(
        "\x1b]2;first\x07\x1b[22t\x1b]2;second\x07\x1b]7;file://host/tmp/x\x07"
        "\x1b]4;1;rgb:ff/00/80\x07\x1b[>5u\x1b[2;3r\x1b[4 q\x1b)0\x0e\x1b[?9001h");
    TermState s = capture(t, 0);
    EXPECT_EQ(s.title, "second");
    EXPECT_EQ(s.title_stack, (std::vector<std::optional<std::string>>{"first"}));
    EXPECT_EQ(s.cwd, "/tmp/x");
    ASSERT_EQ(s.colors.size(), 269u);
    EXPECT_EQ(s.colors[1], (Rgb{255, 0, 128}));
    EXPECT_EQ(s.keyboard_stack, std::vector<uint8_t>{5});
    EXPECT_EQ(s.scroll_region, (std::pair<int32_t, int32_t>{1, 3}));
    EXPECT_EQ(s.cursor_style, (CursorStyle{vetch::ansi::CursorShape::Underline, false}));
    EXPECT_TRUE(s.active_charset);
    EXPECT_TRUE(s.win32_input);
    EXPECT_EQ(s.cols, 10u);
    EXPECT_EQ(s.rows, 3u);
    EXPECT_EQ(s.tabs.size(), 10u);
    EXPECT_TRUE(s.tabs[8]);
}

TEST(Differences, MemberLinesInOrder) {
    VtTerm a(100, 10, 3);
    VtTerm b(100, 10, 3);
    b.feed("\x1b]2;t\x07\x1b[2;3r\x1b[?1h\x1b[2;2H");
    auto diff = differences(capture(a, 0), capture(b, 0), {});
    ASSERT_EQ(diff.size(), 4u);
    EXPECT_EQ(diff[0], "modes: expected 163969, got 163971");
    EXPECT_EQ(diff[1], "scroll region: expected (0, 3), got (1, 3)");
    EXPECT_EQ(diff[2], "title: expected None, got Some(\"t\")");
    EXPECT_EQ(diff[3].substr(0, 41), "Primary cursor: expected CursorState { li");

    const Tolerance skip[] = {{Tolerance::SCROLL_REGION},
                              {Tolerance::TITLES},
                              {Tolerance::CURSOR, Tolerance::POSITION, 0}};
    auto tolerated = differences(capture(a, 0), capture(b, 0), skip);
    EXPECT_EQ(tolerated, std::vector<std::string>{"modes: expected 163969, got 163971"});
}

TEST(Differences, OneCellDiffers) {
    VtTerm a(100, 10, 4);
    VtTerm b(100, 10, 4);
    a.feed("\x1b[3;8Hx\x1b[H");
    b.feed("\x1b[3;8Hy\x1b[H");
    auto diff = differences(capture(a, 0), capture(b, 0), {});
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(diff[0],
              "Primary row 2 column 7: expected CellState { c: 'x', fg: Named(Foreground), bg: "
              "Named(Background), flags: Flags(0x0), marks: [], underline: None, link: None }, "
              "got CellState { c: 'y', fg: Named(Foreground), bg: Named(Background), flags: "
              "Flags(0x0), marks: [], underline: None, link: None }");
    const Tolerance row2[] = {{Tolerance::ROW, 0, 0, 2}};
    EXPECT_EQ(differences(capture(a, 0), capture(b, 0), row2), NONE);
    const Tolerance other_row[] = {{Tolerance::ROW, 0, 0, 1}, {Tolerance::ROW, 0, 1, 2}};
    EXPECT_EQ(differences(capture(a, 0), capture(b, 0), other_row).size(), 1u);
}

TEST(Differences, HistoryCountsStopTheScreen) {
    VtTerm a(100, 6, 2);
    VtTerm b(100, 6, 2);
    a.feed("1\r\n2\r\n3");
    b.feed("x\r\n\x1b[5;5H");
    auto diff = differences(capture(a, 10), capture(b, 10), {});
    EXPECT_EQ(diff,
              std::vector<std::string>{"Primary history: expected 3 rows (1 history), got 2 (0)"});
}

TEST(Differences, CursorTolerances) {
    VtTerm a(100, 6, 3);
    VtTerm b(100, 6, 3);
    a.feed("abcdef");           // pending wrap at the end of the first row
    b.feed("abcdef\x1b[1;6H");  // same place, the pending wrap cleared
    auto got = capture(b, 0);
    const auto want = capture(a, 0);
    ASSERT_NE(differences(want, got, {}), NONE);
    const Tolerance wrap[] = {{Tolerance::CURSOR, Tolerance::PENDING_WRAP, 0}};
    EXPECT_EQ(differences(want, got, wrap), NONE);
    const Tolerance wrong_screen[] = {{Tolerance::CURSOR, Tolerance::PENDING_WRAP, 1}};
    EXPECT_NE(differences(want, got, wrong_screen), NONE);

    b.feed(
        "\x1b"
        "7");
    got = capture(b, 0);
    const Tolerance saved[] = {{Tolerance::CURSOR, Tolerance::PRIMARY_SAVED, 0},
                               {Tolerance::CURSOR, Tolerance::PENDING_WRAP, 0}};
    EXPECT_EQ(differences(want, got, saved), NONE);
}

TEST(Differences, SelfIsEmpty) {
    for (auto name : test::CORPUS) {
        VtTerm t(100, 80, 24);
        t.feed(test::read_corpus(name));
        EXPECT_EQ(differences(capture(t, 1000), capture(t, 1000), {}), NONE) << name;
    }
}

// A terminal rebuilt from its own snapshot shows no differences and the
// same checksum, for real program output.
TEST(SnapshotRoundTrip, VtTermCorpus) {
    for (auto name : test::CORPUS) {
        SCOPED_TRACE(std::string(name));
        VtTerm t(DEFAULT_SCROLLBACK, 80, 24);
        t.feed(test::read_corpus(name));
        auto snap = t.snapshot(std::numeric_limits<uint64_t>::max());
        ASSERT_TRUE(snap.has_value());
        ASSERT_TRUE(snap->approximations.empty());
        VtTerm copy = VtTerm::from_snapshot(DEFAULT_SCROLLBACK, 80, 24, snap->bytes, t.fed());
        EXPECT_EQ(differences(capture(t, 1000), capture(copy, 1000), {}), NONE);
        EXPECT_EQ(copy.checksum(), t.checksum());
        EXPECT_EQ(copy.parser_preceding(), t.parser_preceding());
        EXPECT_EQ(copy.fed(), t.fed());
    }
}

// Cut anywhere, rebuilt from its snapshot and fed the rest, a terminal
// state agrees with one fed the whole stream: the open tail, the preceding
// character and the OSC state carry over.
TEST(SnapshotRoundTrip, VtTermCutAnywhere) {
    for (auto name : test::CORPUS) {
        const std::string bytes = test::read_corpus(name);
        const std::string_view all(bytes);
        const size_t step = bytes.size() > 2000 ? 401 : 23;
        for (size_t cut = 0; cut <= bytes.size(); cut += step) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            VtTerm t(DEFAULT_SCROLLBACK, 80, 24);
            t.feed(all.substr(0, cut));
            auto snap = t.snapshot(std::numeric_limits<uint64_t>::max());
            ASSERT_TRUE(snap.has_value());
            if (!snap->approximations.empty()) continue;
            VtTerm copy = VtTerm::from_snapshot(DEFAULT_SCROLLBACK, 80, 24, snap->bytes, t.fed());
            t.feed(all.substr(cut));
            copy.feed(all.substr(cut));
            EXPECT_EQ(copy.checksum(), t.checksum());
            EXPECT_EQ(copy.parser_preceding(), t.parser_preceding());
            EXPECT_EQ(copy.osc_state(), t.osc_state());
            EXPECT_EQ(copy.cwd(), t.cwd());
            if (copy.checksum() != t.checksum()) {
                EXPECT_EQ(differences(capture(t, 1000), capture(copy, 1000), {}), NONE);
                break;
            }
        }
    }
}

}  // namespace
}  // namespace brisel_vt::state
