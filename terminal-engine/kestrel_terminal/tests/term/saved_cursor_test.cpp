// A saved cursor keeps origin mode and the shift state (SO/SI) with the
// position, rendition and designations, and a restore brings them back.
#include <gtest/gtest.h>

#include <tuple>

#include "harness.hpp"
#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::test {
namespace {

using term::TermMode;
using vetch::ansi::CharsetSlot;

enum class Way { Decsc, Csi, AltScreen, Checkpoint };

// Writes the terminal's grids out and puts what is read back in their place.
void round_trip_grids(term::Term& t) {
    const bool alternate = t.mode.contains(TermMode::ALT_SCREEN);
    base::VectorSink sink;
    ASSERT_TRUE(term::write_grid_checkpoint(t.grid, t.inactive_grid, alternate, sink));
    auto guard = term::cell::link_table::enter(term::cell::link_table::LinkScope::load());
    auto read = term::read_grid_checkpoint(base::as_text(sink.bytes()));
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->accept(t.screen_lines(), t.columns(), t.grid.max_scroll_limit(), alternate));
    auto [active, inactive] = std::move(*read).into_grids();
    t.grid = std::move(active);
    t.inactive_grid = std::move(inactive);
}

class SavedModes : public ::testing::TestWithParam<std::tuple<Way, bool, bool>> {};

TEST_P(SavedModes, RestoreBringsBackOriginAndShift) {
    const auto [way, origin, shifted] = GetParam();
    Screen s(10, 8);
    // G1 draws lines, so the shift state shows in what "q" prints.
    s.feed("\x1b)0\x1b[3;6r");
    if (origin) s.feed("\x1b[?6h");
    if (shifted) s.feed("\x0e");
    s.feed("\x1b[2;3H\x1b[1m");
    const Point saved_at = origin ? Point{3, 2} : Point{1, 2};

    switch (way) {
        case Way::Decsc:
        case Way::Checkpoint:
            s.feed(
                "\x1b"
                "7");
            break;
        case Way::Csi:
            s.feed("\x1b[s");
            break;
        case Way::AltScreen:
            s.feed("\x1b[?1049h");
            break;
    }
    // Everything saved changes before the restore.
    s.feed(origin ? "\x1b[?6l" : "\x1b[?6h");
    s.feed(shifted ? "\x0f" : "\x0e");
    s.feed("\x1b[0m\x1b[4;4H");
    switch (way) {
        case Way::Decsc:
            s.feed(
                "\x1b"
                "8");
            break;
        case Way::Checkpoint:
            round_trip_grids(s.term);
            s.feed(
                "\x1b"
                "8");
            break;
        case Way::Csi:
            s.feed("\x1b[u");
            break;
        case Way::AltScreen:
            // Leaving does not restore; a later DECRC on the primary does.
            s.feed("\x1b[?1049l");
            EXPECT_EQ(s.term.mode.contains(TermMode::ORIGIN), !origin);
            s.feed(
                "\x1b"
                "8");
            break;
    }

    EXPECT_EQ(s.term.mode.contains(TermMode::ORIGIN), origin);
    EXPECT_EQ(s.term.active_charset, shifted ? CharsetSlot::G1 : CharsetSlot::G0);
    EXPECT_EQ(s.cursor(), saved_at);
    // The live cursor keeps them at rest; the terminal holds the real ones.
    EXPECT_FALSE(s.term.grid.cursor.origin);
    EXPECT_EQ(s.term.grid.cursor.active_charset, CharsetSlot::G0);
    s.feed("q");
    EXPECT_EQ(s.term.grid[saved_at].c, shifted ? U'─' : U'q');
    EXPECT_TRUE(s.term.grid[saved_at].flags.contains(term::Flags::BOLD));
    // Origin mode now places relative to the region again, or not.
    s.feed("\x1b[H");
    EXPECT_EQ(s.cursor(), (Point{origin ? 2 : 0, 0}));
}

std::string way_name(Way way) {
    switch (way) {
        case Way::Decsc:
            return "Decsc";
        case Way::Csi:
            return "Csi";
        case Way::AltScreen:
            return "AltScreen";
        case Way::Checkpoint:
            return "Checkpoint";
    }
    return "";
}

std::string case_name(const ::testing::TestParamInfo<SavedModes::ParamType>& info) {
    const auto& [way, origin, shifted] = info.param;
    return way_name(way) + (origin ? "Origin" : "Absolute") +
           (shifted ? "ShiftedOut" : "ShiftedIn");
}

INSTANTIATE_TEST_SUITE_P(Term, SavedModes,
                         ::testing::Combine(::testing::Values(Way::Decsc, Way::Csi, Way::AltScreen,
                                                              Way::Checkpoint),
                                            ::testing::Bool(), ::testing::Bool()),
                         case_name);

TEST(SavedCursor, RestoreWithoutSaveResetsOriginAndShift) {
    Screen s(10, 8);
    s.feed(
        "\x1b[3;6r\x1b[?6h\x0e\x1b[2;2H\x1b"
        "8");
    EXPECT_FALSE(s.term.mode.contains(TermMode::ORIGIN));
    EXPECT_EQ(s.term.active_charset, CharsetSlot::G0);
    EXPECT_EQ(s.cursor(), (Point{0, 0}));
}

TEST(SavedCursor, EachScreenKeepsItsOwn) {
    Screen s(10, 8);
    s.feed(
        "\x0e\x1b"
        "7\x1b[?1049h\x0f\x1b[?6h\x1b"
        "7\x0e\x1b[?6l\x1b"
        "8");
    // The alternate screen's save: SI and origin mode.
    EXPECT_EQ(s.term.active_charset, CharsetSlot::G0);
    EXPECT_TRUE(s.term.mode.contains(TermMode::ORIGIN));
    s.feed(
        "\x1b[?1049l\x1b[?6l\x1b"
        "8");
    // The primary's: the 1049 entry saved SO over the earlier DECSC.
    EXPECT_EQ(s.term.active_charset, CharsetSlot::G1);
    EXPECT_FALSE(s.term.mode.contains(TermMode::ORIGIN));
}

TEST(SavedCursor, ResizeKeepsThem) {
    Screen s(10, 8);
    s.feed(
        "\x1b[?6h\x0e\x1b"
        "7\x1b[?6l\x0f");
    s.term.resize(6, 4);
    s.feed(
        "\x1b"
        "8");
    EXPECT_TRUE(s.term.mode.contains(TermMode::ORIGIN));
    EXPECT_EQ(s.term.active_charset, CharsetSlot::G1);
}

}  // namespace
}  // namespace kestrel_terminal::test
