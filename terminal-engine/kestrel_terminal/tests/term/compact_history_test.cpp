// A terminal that packs its history and one that keeps every row full look
// the same from outside after every step: cells, marks, occupancy, the ring's
// shape, checkpoint bytes, search matches and selections.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/io.hpp"
#include "harness.hpp"
#include "kestrel_terminal/checkpoint.hpp"
#include "kestrel_terminal/selection.hpp"
#include "kestrel_terminal/term/search.hpp"
#include "test_support/files.hpp"

namespace kestrel_terminal::test {
namespace {

namespace fs = std::filesystem;
using term::search::Direction;
using term::search::RegexSearch;

std::string checkpoint_of(const term::Term& t) {
    base::VectorSink sink;
    EXPECT_TRUE(term::write_grid_checkpoint(t.grid, t.inactive_grid,
                                            t.mode.contains(term::TermMode::ALT_SCREEN), sink));
    return std::string(base::as_text(sink.bytes()));
}

size_t packed_history_rows(const grid::Grid& g) {
    size_t n = 0;
    for (Line l = g.topmost_line(); l < 0; ++l) n += g[l].packed();
    return n;
}

struct Pair {
    Pair(size_t columns, size_t lines, size_t history)
        : compact(columns, lines, config(history)), full(columns, lines, config(history)) {
        full.term.grid.set_compact_history(false);
        full.term.inactive_grid.set_compact_history(false);
    }
    static term::Config config(size_t history) {
        term::Config c;
        c.history_lines = history;
        return c;
    }

    void feed(std::string_view bytes) {
        compact.feed(bytes);
        full.feed(bytes);
    }
    void resize(size_t columns, size_t lines) {
        compact.term.resize(columns, lines);
        full.term.resize(columns, lines);
    }
    void scroll(grid::Scroll s) {
        compact.term.scroll_display(s);
        full.term.scroll_display(s);
    }

    // Everything compared; the packed rows seen so far are counted so a
    // test can tell that packing took place at all.
    void expect_same(const std::string& label) {
        const term::Term& a = compact.term;
        const term::Term& b = full.term;
        ASSERT_EQ(dump(a), dump(b)) << label;
        ASSERT_TRUE(a.grid.raw() == b.grid.raw()) << label;
        ASSERT_TRUE(a.inactive_grid.raw() == b.inactive_grid.raw()) << label;
        ASSERT_EQ(checkpoint_of(a), checkpoint_of(b)) << label;

        // One pattern a step, in turn: each finds something in some output.
        static const char* const PATTERNS[] = {"[a-z]+ [0-9]", "漢.", "e\u0301"};
        const char* pattern = PATTERNS[checks++ % std::size(PATTERNS)];
        {
            auto re = RegexSearch::create(pattern);
            ASSERT_TRUE(re);
            for (Direction dir : {Direction::Right, Direction::Left}) {
                Point origin{a.grid.topmost_line(), 0};
                if (dir == Direction::Left) origin = {a.grid.bottommost_line(), 0};
                ASSERT_EQ(re->search_next(a.grid, origin, dir),
                          re->search_next(b.grid, origin, dir))
                    << label << " /" << pattern << "/";
            }
        }
        for (auto ty : {selection::SelectionType::Simple, selection::SelectionType::Semantic,
                        selection::SelectionType::Lines}) {
            Line from = a.grid.topmost_line() / 2;
            selection::Selection sel(ty, {from, 3}, selection::Side::Left);
            sel.update({a.grid.bottommost_line(), 1}, selection::Side::Right);
            ASSERT_EQ(sel.to_range(a.grid, " ,"), sel.to_range(b.grid, " ,")) << label;
        }
        packed_seen = std::max(packed_seen, packed_history_rows(a.grid));
        EXPECT_EQ(packed_history_rows(b.grid), 0u) << label;
        // The reads above unpacked copies: drop them, so the next step meets
        // packed rows as a terminal that was not looked at does.
        compact.term.grid.raw_mut().shed();
        compact.term.inactive_grid.raw_mut().shed();
    }

    Screen compact;
    Screen full;
    size_t packed_seen = 0;
    size_t checks = 0;
};

TEST(CompactHistory, EveryCorpusFileReadsTheSameThroughResizesAndScrolling) {
    const auto files = corpus_files();
    ASSERT_FALSE(files.empty());
    size_t packed_seen = 0;
    for (const fs::path& file : files) {
        const std::string input = test_support::read_file(file);
        Pair pair(80, 24, 120);
        const size_t step = std::max<size_t>(input.size() / 16, 64);
        static const std::pair<size_t, size_t> SIZES[] = {{80, 24}, {37, 10}, {120, 30}, {80, 24}};
        size_t round = 0;
        for (size_t at = 0; at < input.size(); at += step, ++round) {
            pair.feed(std::string_view(input).substr(at, step));
            const std::string label = file.filename().string() + " @" + std::to_string(at);
            if (round % 5 == 4)
                pair.resize(SIZES[round / 5 % 4].first, SIZES[round / 5 % 4].second);
            if (round % 3 == 1) pair.scroll({grid::Scroll::Kind::Delta, int32_t(round % 7) * 5});
            if (round % 3 == 2) pair.scroll({grid::Scroll::Kind::Bottom});
            ASSERT_NO_FATAL_FAILURE(pair.expect_same(label));
        }
        packed_seen += pair.packed_seen;
    }
    EXPECT_GT(packed_seen, 0u);
}

// Pieces of output that touch everything a packed row keeps: attribute runs,
// wide pairs (whole and broken), zero-width marks, hyperlinks, underline
// colours, coloured erases, prompt marks, scroll regions and history erase.
// Links carry ids: one without gets a fresh id in each terminal.
const char* const PIECES[] = {
    "plain words 12 and more\r\n",
    "\x1b[31mred 1\x1b[42mon green\x1b[1;4m bold\x1b[0m back\r\n",
    "\x1b[38;2;1;2;3m\x1b[48;5;200mrgb 7\x1b[m\r\n",
    "漢字かな漢字 wide 3\r\n",
    "\x1b[7m漢\x1b[27m字\x1b[33m漢\x1b[m",
    "😀 e\u0301 a\u0300\u0301 ok 5\r\n",
    "\x1b]8;id=a;http://example.test/a\x07link 9\x1b]8;;\x07 after\r\n",
    "\x1b]8;id=x;file:///tmp/b\x07\x1b[4:3m\x1b[58;5;9mcurly 2\x1b[m\x1b]8;;\x07\r\n",
    "\x1b[44m\x1b[K\x1b[m\r\n",
    "\x1b[45m\x1b[2J\x1b[m",
    "\x1b]133;A\x07$ \x1b]133;B\x07cmd 4\r\n\x1b]133;C\x07out\r\n\x1b]133;D;0\x07",
    "\x1b[3;8r\x1b[5;1Hregion 6\r\n\r\n\r\n\x1b[r",
    "\x1b[2S\x1b[1T\x1b[2L\x1b[1M",
    "\x1b[3J",
    "\x1b[?1049hin alt 8\r\n\x1b[?1049l",
    "\x1b[1;1H\x1b[2@\x1b[3P\x1b[4X",
    "a long line that wraps over the edge of a narrow screen 0 and then some more\r\n",
    "\x1b[999C漢\x1b[999C字\r\n",
    "\x1bM\x1bM\x1b"
    "D\x1b"
    "E",
    "\x1b[?7l no autowrap over the edge of the screen here \x1b[?7h\r\n",
    "\t\ttabs\r\n",
    "\x1b[3;1H\x1b[1K\x1b[0J",
    // Overwriting a wide character on the top line reaches into the history.
    "\x1b[1;1H漢\x1b[1;1Hx\x1b[1;2Hy",
};

TEST(CompactHistory, RandomOperationSequencesReadTheSame) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        Pair pair(20 + pick(30), 5 + pick(8), 40);
        for (int step = 0; step < 80; ++step) {
            const std::string label =
                "seed " + std::to_string(seed) + " step " + std::to_string(step);
            switch (pick(10)) {
                case 0:
                    pair.resize(4 + pick(60), 2 + pick(14));
                    break;
                case 1:
                    pair.scroll({grid::Scroll::Kind::Delta, int32_t(pick(30)) - 10});
                    break;
                default: {
                    std::string piece = PIECES[pick(std::size(PIECES))];
                    pair.feed(piece);
                    break;
                }
            }
            ASSERT_NO_FATAL_FAILURE(pair.expect_same(label));
        }
        EXPECT_GT(pair.packed_seen, 0u) << "seed " << seed;
    }
}

// Writing into a packed history row (a wide character wrapping to the next
// line clears the spacer mark left at the end of the line above it) makes it
// a full row again, with the same result as a full one.
TEST(CompactHistory, WritesIntoHistoryAndRowsScrolledBackReadTheSame) {
    Pair pair(6, 2, 10);
    pair.feed("abcde漢x\r\nnext\r\nmore\r\n");
    ASSERT_NO_FATAL_FAILURE(pair.expect_same("after wrap"));
    pair.resize(6, 5);  // history comes back onto the screen
    ASSERT_NO_FATAL_FAILURE(pair.expect_same("grown"));
    pair.feed("\x1b[1;1H\x1b[31mZZ\x1b[m");
    ASSERT_NO_FATAL_FAILURE(pair.expect_same("written"));
    pair.resize(3, 2);
    pair.resize(6, 2);
    ASSERT_NO_FATAL_FAILURE(pair.expect_same("reflowed"));
}

// Reflowing packed rows: where a line is cut or joined lies a wide
// character, an extra, a coloured tail or a line that goes on across the
// history and the screen; each goes through narrowing and widening.
TEST(CompactHistory, ReflowingPackedRowsReadsTheSame) {
    struct Case {
        const char* name;
        std::string output;
    };
    auto lines = [](std::string_view line, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += std::string(line) + std::to_string(i % 10) + "\r\n";
        return out;
    };
    const Case CASES[] = {
        {"wide at the edges", lines("abcdef漢字ghij漢x漢字漢字漢字", 12)},
        {"wide pairs only", lines("漢字かな漢字かな漢字かな漢字", 12)},
        {"combining marks and links",
         lines("ab e\u0301 \x1b]8;id=q;http://example.test/q\x07linked text\x1b]8;;\x07 "
               "a\u0300\u0301 tail",
               12)},
        {"coloured tails", lines("\x1b[44mblue\x1b[K\x1b[m", 6) +
                               lines("\x1b[41mred words then more\x1b[K\x1b[m", 6)},
        {"colours across the cut", lines("\x1b[31mred \x1b[1;42mbold green \x1b[7mrev\x1b[m", 12)},
        {"long wrapped lines", lines(std::string(70, 'w'), 4) + lines("short", 3) +
                                   std::string(50, 'z') + "漢字" + std::string(20, 'y')},
        {"blank and space lines", lines("", 6) + lines("     ", 6) + lines("x   ", 6)},
        {"spacer at the end", lines("abcdefghijklmnopqrstuvwxyz漢字漢字", 10)},
    };
    static const size_t WIDTHS[] = {13, 7, 31, 2, 1, 19, 44, 11, 26, 9, 30};
    // How the terminal stands when the widths change: at the bottom,
    // scrolled back, or taller so history rows came down onto the screen
    // around a cursor moved near the top.
    enum Stance { Bottom, Scrolled, Pulled };
    for (const Case& c : CASES) {
        for (Stance stance : {Bottom, Scrolled, Pulled}) {
            Pair pair(30, 4, 60);
            pair.feed(c.output);
            size_t lines = 4;
            if (stance == Scrolled) pair.scroll({grid::Scroll::Kind::Delta, 5});
            if (stance == Pulled) {
                // Blank lines below keep the cursor's moves from reaching
                // the top, where they would stop.
                pair.feed("\r\n\r\n\r\n\r\n");
                lines = 9;
                pair.resize(30, lines);
                pair.feed("\x1b[4;1H");
            }
            const std::string name = std::string(c.name) + " stance " + std::to_string(stance);
            ASSERT_NO_FATAL_FAILURE(pair.expect_same(name + " before"));
            for (size_t width : WIDTHS) {
                pair.resize(width, lines);
                ASSERT_NO_FATAL_FAILURE(pair.expect_same(name + " at " + std::to_string(width)));
                if (stance == Scrolled) pair.scroll({grid::Scroll::Kind::Delta, 3});
            }
            EXPECT_GT(pair.packed_seen, 0u) << name;
        }
    }
}

}  // namespace
}  // namespace kestrel_terminal::test
