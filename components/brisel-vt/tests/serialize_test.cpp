#include "brisel_vt/serialize.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brisel_vt/capture.hpp"
#include "text_fixture.hpp"

namespace brisel_vt::serialize {
namespace {

using kestrel_terminal::term::TermMode;
using kestrel_terminal::term::cell::Flags;
using test::ALL_HISTORY;
using test::FedTerm;
using vetch::ansi::CursorShape;
using vetch::ansi::Rgb;

std::string text_of(const base::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Fed into a fresh terminal of the same size, the snapshot gives the same
// capture.
std::vector<std::string> replay_differences(const FedTerm& t, const Snapshot& snap) {
    FedTerm replica(t.term.columns(), t.term.screen_lines());
    replica.feed(snap.bytes);
    return state::differences(state::capture_term(t.term, std::nullopt, false, ALL_HISTORY),
                              state::capture_term(replica.term, std::nullopt, false, ALL_HISTORY),
                              {});
}

const std::vector<std::string> NONE;

constexpr Approximation row(RowDetail d, int32_t line, uint8_t screen = 0) {
    return {uint8_t(ApproxKind::Row), uint8_t(d), screen, line};
}
constexpr Approximation cursor(CursorDetail d, uint8_t screen = 0) {
    return {uint8_t(ApproxKind::Cursor), uint8_t(d), screen, 0};
}
constexpr Approximation whole(ApproxKind k) {
    return {uint8_t(k), 0, 0, 0};
}

TEST(Snapshot, FreshTerminal) {
    FedTerm t(10, 3);
    Snapshot snap = t.snapshot();
    EXPECT_EQ(text_of(snap.bytes),
              "\x1b"
              "c"
              "\x1b]104\x1b\\\x1b]104;259;260;261;262;263;264;265;266;267;268\x1b\\"
              "\x1b]110\x1b\\\x1b]111\x1b\\\x1b]112\x1b\\"
              "\r\n\r\n"
              "\x1b[3g\x1b[1G\x1bH\x1b[9G\x1bH"
              "\x1b[1;3r\x1b[?6l\x1b[1;1H\x0f"
              "\x1b[?1l\x1b[?7h\x1b[?25h\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1004l"
              "\x1b[?1005l\x1b[?1006l\x1b[?1007h\x1b[?1042h\x1b[?2004l\x1b[4l\x1b[20l\x1b>"
              "\x1b[=0;1u\x1b[0 q\x1b[?9001l");
    EXPECT_TRUE(snap.approximations.empty());
    EXPECT_EQ(snap.history, 0u);
    EXPECT_EQ(snap.columns, 10u);
    EXPECT_EQ(snap.lines, 3u);
}

TEST(Snapshot, HistoryLimit) {
    FedTerm t(6, 2);
    t.feed("h1\r\nh2\r\nh3\r\ns1\r\ns2");
    Snapshot all = t.snapshot();
    EXPECT_EQ(all.history, 3u);
    EXPECT_NE(text_of(all.bytes).find("h1\r\nh2\r\nh3\r\ns1\r\ns2"), std::string::npos);
    Snapshot two = t.snapshot(2);
    EXPECT_EQ(two.history, 2u);
    EXPECT_EQ(text_of(two.bytes).find("h1"), std::string::npos);
    Snapshot none = t.snapshot(0);
    EXPECT_EQ(none.history, 0u);
    EXPECT_NE(text_of(none.bytes).find("\x1b\\s1\r\ns2"), std::string::npos);
}

TEST(Snapshot, PassesFedThrough) {
    FedTerm t(6, 2);
    auto extras = t.extras();
    extras.fed = 5000;
    EXPECT_EQ(write_snapshot(t.term, extras, ALL_HISTORY, {}).fed, 5000u);
}

TEST(Snapshot, ReusesTheCallersBuffer) {
    FedTerm t(6, 2);
    base::Bytes old(100000, 'x');
    const auto* storage = old.data();
    Snapshot snap = write_snapshot(t.term, t.extras(), ALL_HISTORY, std::move(old));
    EXPECT_EQ(snap.bytes.data(), storage);
    EXPECT_EQ(text_of(snap.bytes), text_of(t.snapshot().bytes));
}

// Exact pieces of the stream for a given screen.
TEST(Snapshot, Pieces) {
    struct Case {
        const char* name;
        size_t columns;
        std::string feed;
        std::string piece;
    };
    const Case cases[] = {
        {"a wrapped row flows into the next without CR LF", 4, "abcdef", "abcdef"},
        {"an empty continued row still gets one cell", 4, "abcde\x1b[2K\r\nx", "abcd \r\nx"},
        {"pending wrap re-created by printing the last letter again", 4, "\r\n\r\nabcd",
         "\x1b[?6l\x1b[3;4Hd"},
        {"full rendition in one SGR", 10, "\x1b[1;3;4:3;7;38;5;100;48;2;1;2;3;58;5;9mX",
         "\x1b[0;1;3;4:3;7;38;5;100;48;2;1;2;3;58;5;9mX"},
        {"bright colours and named underline colour", 10, "\x1b[95;102;4;58:5:1mY",
         "\x1b[0;4;95;102;58;5;1mY"},
        {"hyperlink with the program's id", 20, "\x1b]8;id=x1;file:///a\x1b\\L\x1b]8;;\x1b\\",
         "\x1b]8;id=x1;file:///a\x1b\\L"},
        {"link target with semicolons", 20, "\x1b]8;;http://h/a;b;c\x07L\x1b]8;;\x07",
         ";http://h/a;b;c\x1b\\L"},
        {"title with semicolons", 10, "\x1b]2;a;b\x07", "\x1b]2;a;b\x1b\\"},
        {"prompt marks before the row", 10, "\x1b]133;A\x1b\\$ \x1b]133;B\x1b\\ls",
         "\x1b]133;A\x1b\\\x1b]133;B\x1b\\$ ls"},
        {"coloured background reset before CR LF", 10, "\x1b[41mred\x1b[m\r\nz",
         "\x1b[0;41mred\x1b[0m\r\nz"},
        {"line drawing replays the preceding byte", 10, "\x1b(0q\x1b(B\x1b[2;1H",
         "\x1b[1;1H\x1b(0q\x1b[1;3r"},
    };
    for (const auto& c : cases) {
        FedTerm t(c.columns, 3);
        t.feed(c.feed);
        Snapshot snap = t.snapshot();
        EXPECT_NE(text_of(snap.bytes).find(c.piece), std::string::npos) << c.name;
        EXPECT_TRUE(snap.approximations.empty()) << c.name;
        EXPECT_EQ(replay_differences(t, snap), NONE) << c.name;
    }
}

TEST(Snapshot, WorkingDirectoryForms) {
    const std::pair<std::string, std::string> cases[] = {
        {"file://host/dir", "\x1b]7;file://host/dir\x1b\\"},
        {"9;C:\\work", "\x1b]9;9;C:\\work\x1b\\"},
        {"1337;CurrentDir=/x", "\x1b]1337;CurrentDir=/x\x1b\\"},
        {"633;P;Cwd=/y", "\x1b]633;P;Cwd=/y\x1b\\"},
        {"9", "\x1b]7;9\x1b\\"},
    };
    for (const auto& [body, want] : cases) {
        FedTerm t(10, 2);
        auto extras = t.extras();
        extras.cwd = body;
        auto bytes = text_of(write_snapshot(t.term, extras, ALL_HISTORY, {}).bytes);
        EXPECT_NE(bytes.find(want), std::string::npos) << body;
    }
}

TEST(Snapshot, PaletteEntries) {
    FedTerm t(10, 2);
    t.term.colors[1] = Rgb{255, 0, 128};
    t.term.colors[256] = Rgb{1, 2, 3};
    t.term.colors[257] = Rgb{4, 5, 6};
    t.term.colors[258] = Rgb{7, 8, 9};
    t.term.colors[260] = Rgb{0xab, 0xcd, 0xef};
    auto bytes = text_of(t.snapshot().bytes);
    EXPECT_NE(bytes.find("\x1b]4;1;rgb:ff/00/80\x1b\\\x1b]10;rgb:01/02/03\x1b\\"
                         "\x1b]11;rgb:04/05/06\x1b\\\x1b]12;rgb:07/08/09\x1b\\"
                         "\x1b]4;260;rgb:ab/cd/ef\x1b\\"),
              std::string::npos);
}

TEST(Snapshot, TitleStacks) {
    using Titles = std::vector<std::optional<std::string>>;
    struct Case {
        Titles stack;
        std::optional<std::string> title;
        bool approximate;
    };
    const Case cases[] = {
        {{std::nullopt, "a"}, "b", false},     {{"a", std::nullopt}, "b", true},
        {{"a"}, std::nullopt, true},           {{}, std::nullopt, false},
        {{std::nullopt}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        FedTerm t(10, 2);
        t.term.title_stack.assign(c.stack.begin(), c.stack.end());
        t.term.title = c.title;
        Snapshot snap = t.snapshot();
        std::vector<Approximation> want;
        if (c.approximate) want.push_back(whole(ApproxKind::TitleStack));
        EXPECT_EQ(snap.approximations, want);
        if (!c.approximate) {
            EXPECT_EQ(replay_differences(t, snap), NONE);
        }
    }
}

TEST(Snapshot, ScrollRegions) {
    FedTerm last(10, 5);
    last.term.scroll_region = {4, 5};
    Snapshot a = last.snapshot();
    EXPECT_NE(text_of(a.bytes).find("\x1b[5;6r"), std::string::npos);
    EXPECT_TRUE(a.approximations.empty());
    EXPECT_EQ(replay_differences(last, a), NONE);

    FedTerm inner(10, 5);
    inner.term.scroll_region = {1, 2};
    Snapshot b = inner.snapshot();
    EXPECT_NE(text_of(b.bytes).find("\x1b[2;2r"), std::string::npos);
    EXPECT_EQ(b.approximations, std::vector{whole(ApproxKind::ScrollRegion)});
}

TEST(Snapshot, DeleteIsReplayedInTheExcursionAndAgain) {
    FedTerm t(10, 2);
    auto extras = t.extras();
    extras.preceding = 0x7F;
    auto bytes = text_of(write_snapshot(t.term, extras, ALL_HISTORY, {}).bytes);
    EXPECT_NE(bytes.find("\x1b[?1049h\x7f\x1b[?1049l"), std::string::npos);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\x7f'), 2);
}

// Cells the parser cannot leave behind are still written so the replica
// holds the same cells.
TEST(Snapshot, OrphanedHalvesOfWidePairs) {
    using Setup = std::function<void(kestrel_terminal::grid::Row&)>;
    const std::pair<const char*, Setup> cases[] = {
        {"wide character without its spacer",
         [](auto& r) {
             r.cell_mut(1).c = U'漢';
             r.cell_mut(1).flags = Flags::WIDE_CHAR;
             r.cell_mut(2).c = U'x';
         }},
        {"spacer without its wide character",
         [](auto& r) {
             r.cell_mut(0).c = U'a';
             r.cell_mut(1).flags = Flags::WIDE_CHAR_SPACER;
             r.cell_mut(2).c = U'b';
         }},
        {"coloured orphan spacer",
         [](auto& r) {
             r.cell_mut(1).flags = Flags::WIDE_CHAR_SPACER;
             r.cell_mut(1).bg = vetch::ansi::NamedColor::Blue;
         }},
    };
    for (const auto& [name, setup] : cases) {
        FedTerm t(6, 2);
        setup(t.term.grid[0]);
        t.feed("\x1b[2;1Hz");
        Snapshot snap = t.snapshot();
        EXPECT_TRUE(snap.approximations.empty()) << name;
        EXPECT_EQ(replay_differences(t, snap), NONE) << name;
    }
}

TEST(Snapshot, TabCells) {
    FedTerm t(6, 2);
    auto& r = t.term.grid[0];
    r.cell_mut(0).c = U'a';
    r.cell_mut(1).c = U'\t';
    r.cell_mut(2).c = U'b';
    t.feed("\x1b[2;1Hz");
    Snapshot snap = t.snapshot();
    EXPECT_NE(text_of(snap.bytes).find("a \x1b[2G\t\x1b[3Gb"), std::string::npos);
    EXPECT_EQ(replay_differences(t, snap), NONE);
}

// What the stream cannot rebuild is listed.
TEST(Snapshot, Approximations) {
    using Setup = std::function<void(FedTerm&, SnapshotExtras&)>;
    struct Case {
        const char* name;
        Setup setup;
        std::vector<Approximation> want;
        // Print a last character, so that the preceding one is on screen.
        bool settle = true;
    };
    auto cell = [](FedTerm & t, kestrel_terminal::Line line, size_t col) -> auto& {
        return t.term.grid[line].cell_mut(col);
    };
    const Case cases[] = {
        {"last row wraps into nothing",
         [](FedTerm& t, auto&) { t.feed("abcdef\x1b[T"); },
         {row(RowDetail::LastRowWrapped, 1)}},
        {"inner wrap flag",
         [&](FedTerm& t, auto&) { cell(t, 0, 1).flags = Flags::WRAPLINE; },
         {row(RowDetail::InnerWrap, 0)}},
        {"wide character in the last column",
         [&](FedTerm& t, auto&) {
             cell(t, 0, 3).c = U'漢';
             cell(t, 0, 3).flags = Flags::WIDE_CHAR;
         },
         {row(RowDetail::WidePair, 0)}},
        {"tab cell at the edge of a wrapping row",
         [&](FedTerm& t, auto&) {
             cell(t, 0, 3).c = U'\t';
             cell(t, 0, 3).flags = Flags::WRAPLINE;
             cell(t, 1, 0).c = U'z';
         },
         {row(RowDetail::TabAtEdge, 0)}},
        {"pending wrap away from the last column",
         [](FedTerm& t, auto&) { t.term.grid.cursor.input_needs_wrap = true; },
         {cursor(CursorDetail::PendingWrap)},
         false},
        {"origin mode with the cursor outside the region",
         [](FedTerm& t, auto&) {
             t.term.scroll_region = {1, 2};
             t.term.mode.insert(TermMode::ORIGIN);
         },
         {cursor(CursorDetail::OutsideRegion)},
         false},
        {"cursor shape without a DECSCUSR form",
         [](FedTerm& t, auto&) {
             t.term.cursor_style = vetch::ansi::CursorStyle{CursorShape::HollowBlock, false};
         },
         {cursor(CursorDetail::CursorShape)}},
        {"alternate screen up with a primary saved cursor apart from the cursor",
         [](FedTerm& t, auto&) {
             t.feed(
                 "\x1b"
                 "7\x1b[2;2H\x1b[?1049h");
         },
         {}},
        {"primary saved cursor moved under the alternate screen",
         [](FedTerm& t, auto&) {
             t.feed("\x1b[?1049h");
             t.term.inactive_grid.saved_cursor.point.column = 3;
         },
         {cursor(CursorDetail::PrimarySaved)}},
        {"overflowed tail",
         [](FedTerm&, SnapshotExtras& e) { e.tail_overflowed = true; },
         {whole(ApproxKind::Carry)}},
        {"open capability request",
         [](FedTerm&, SnapshotExtras& e) { e.request_open = true; },
         {whole(ApproxKind::Carry)}},
        {"preceding character nowhere to be printed",
         [](FedTerm& t, SnapshotExtras& e) {
             // A saved cursor with a pending wrap leaves no way to print it.
             t.feed(
                 "abcd\x1b"
                 "7\x1b[2;1H");
             e.preceding = U'Q';
         },
         {whole(ApproxKind::Preceding)}},
    };
    for (const auto& c : cases) {
        FedTerm t(4, 2);
        auto extras = t.extras();
        c.setup(t, extras);
        // What the stream prints last is the preceding character.
        if (c.settle && !extras.preceding) {
            t.feed("\x1b[2;1Hz");
            extras.preceding = U'z';
        }
        Snapshot snap = write_snapshot(t.term, extras, ALL_HISTORY, {});
        EXPECT_EQ(snap.approximations, c.want) << c.name;
    }
}

TEST(Snapshot, CursorsAndSavedCursorsRoundTrip) {
    const std::pair<const char*, std::string> cases[] = {
        {"saved cursor with rendition and line drawing",
         "\x1b[3;2H\x1b[1;32m\x1b(0\x1b"
         "7\x1b(B\x1b[m\x1b[1;1Hx"},
        {"alternate saved cursor while the primary screen is up",
         "\x1b[?1049h\x1b[2;3H\x1b[4m\x1b"
         "7\x1b[?1049l\x1b[mz"},
        {"keyboard modes on both screens", "\x1b[>1u\x1b[?1049h\x1b[>5u\x1b[?1049l"},
        {"alternate screen up with its saved cursor",
         "ab\x1b[?1049h\x1b[3;3H\x1b"
         "7\x1b[1;1Hq"},
        {"origin mode inside the region", "\x1b[2;4r\x1b[?6h\x1b[2;2Hx"},
        {"pending wrap after a wide character", "\x1b[1;5H\xe5\xae\xbd"},
        {"shifted out to G1 line drawing", "\x1b)0\x0eqq"},
        {"tab stops changed", "\x1b[3g\x1b[3G\x1bH\x1b[1G\tx"},
        {"cursor style and modes", "\x1b[5 q\x1b[?1h\x1b[?2004h\x1b[4h\x1b=\x1b[?1002h\x1b[?1006h"},
        {"saved cursor with origin mode",
         "\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b"
         "7\x1b[?6l"},
        {"saved cursor shifted out",
         "\x1b)0\x0e\x1b[2;2H\x1b"
         "7\x0fq"},
        {"saved cursor with both, restored later",
         "\x1b)0\x1b[2;4r\x1b[?6h\x0e\x1b[2;2H\x1b"
         "7\x1b[?6l\x0f\x1b[1;1Hx"},
        {"alternate saved cursor with both while the primary screen is up",
         "\x1b[2;4r\x1b[?1049h\x1b[?6h\x0e\x1b[2;3H\x1b"
         "7\x1b[?1049l\x1b[?6l\x0f"},
        {"alternate screen up with its saved cursor in origin mode",
         "ab\x1b[2;4r\x1b[?1049h\x1b[?6h\x0e\x1b[2;1H\x1b"
         "7\x1b[?6l\x0f"},
        {"alternate screen entered in origin mode and shifted out",
         "ab\x1b)0\x1b[2;4r\x1b[?6h\x0e\x1b[2;2Hq\x1b[?1049h\x1b[?6l\x0fx"},
        {"alternate screen entered shifted out, still shifted out", "\x1b)0\x0eq\x1b[?1049hq"},
    };
    for (const auto& [name, bytes] : cases) {
        FedTerm t(6, 4);
        t.feed(bytes);
        Snapshot snap = t.snapshot();
        EXPECT_TRUE(snap.approximations.empty()) << name;
        EXPECT_EQ(replay_differences(t, snap), NONE) << name;
    }
}

TEST(RepeatSource, FindsPlainAndLineDrawingCells) {
    FedTerm t(6, 2);
    t.feed("ab\x1b(0q\x1b(Be\xcc\x81");
    const auto& g = t.term.grid;
    using W = RepeatSource::Way;
    EXPECT_EQ(repeat_source(g, U'b', 6), (RepeatSource{0, 1, W::Plain}));
    EXPECT_EQ(repeat_source(g, U'q', 6), (RepeatSource{0, 2, W::LineDrawing}));
    EXPECT_EQ(repeat_source(g, U'\u0301', 6), (RepeatSource{0, 3, W::Plain}));
    EXPECT_EQ(repeat_source(g, U'z', 6), std::nullopt);
}

TEST(CursorIsDefault, OnlyTheFreshCursor) {
    kestrel_terminal::grid::Cursor c;
    EXPECT_TRUE(cursor_is_default(c));
    c.template_cell.flags = Flags::BOLD;
    EXPECT_FALSE(cursor_is_default(c));
    c = {};
    c.charsets.slots[3] = vetch::ansi::StandardCharset::SpecialCharacterAndLineDrawing;
    EXPECT_FALSE(cursor_is_default(c));
    c = {};
    c.input_needs_wrap = true;
    EXPECT_FALSE(cursor_is_default(c));
    c = {};
    c.origin = true;
    EXPECT_FALSE(cursor_is_default(c));
    c = {};
    c.active_charset = vetch::ansi::CharsetSlot::G1;
    EXPECT_FALSE(cursor_is_default(c));
}

}  // namespace
}  // namespace brisel_vt::serialize
