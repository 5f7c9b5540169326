// Vertical cursor motion against the scrolling region: a cursor that starts
// inside it stops at its margins, one outside stops at the screen's edges.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

struct MotionCase {
    const char* name;
    std::string setup;   // after the region (lines 3 to 6 of 8) is set
    std::string motion;  // CUU, CUD, CPL or CNL
    Point cursor;
};

class RegionMotion : public ::testing::TestWithParam<MotionCase> {};

TEST_P(RegionMotion, StopsWhereTheCursorStarted) {
    const auto& c = GetParam();
    Screen s(10, 8);
    s.feed("\x1b[3;6r" + c.setup);
    s.feed(c.motion);
    EXPECT_EQ(s.cursor(), c.cursor);
    EXPECT_FALSE(s.term.grid.cursor.input_needs_wrap);
}

// The region is lines 2..5 (0-based); the cursor starts in column 3.
const MotionCase MOTION_CASES[] = {
    {"UpInsideStopsAtTopMargin", "\x1b[5;4H", "\x1b[9A", {2, 3}},
    {"UpInsideWithinRegion", "\x1b[5;4H", "\x1b[A", {3, 3}},
    {"UpFromTopMarginStays", "\x1b[3;4H", "\x1b[A", {2, 3}},
    {"DownInsideStopsAtBottomMargin", "\x1b[4;4H", "\x1b[9B", {5, 3}},
    {"DownFromBottomMarginStays", "\x1b[6;4H", "\x1b[B", {5, 3}},
    {"PrecedingLineInsideStopsAtTopMargin", "\x1b[5;4H", "\x1b[9F", {2, 0}},
    {"NextLineInsideStopsAtBottomMargin", "\x1b[4;4H", "\x1b[9E", {5, 0}},
    {"HugeCountInsideStopsAtMargins", "\x1b[4;4H", "\x1b[99999999999B", {5, 3}},
    {"UpAboveRegionStopsAtScreenTop", "\x1b[2;4H", "\x1b[9A", {0, 3}},
    {"PrecedingLineAboveRegionStopsAtScreenTop", "\x1b[2;4H", "\x1b[9F", {0, 0}},
    {"DownBelowRegionStopsAtScreenBottom", "\x1b[7;4H", "\x1b[9B", {7, 3}},
    {"NextLineBelowRegionStopsAtScreenBottom", "\x1b[7;4H", "\x1b[9E", {7, 0}},
    {"DownFromAboveRegionStopsAtScreenBottom", "\x1b[1;4H", "\x1b[9B", {7, 3}},
    {"UpFromBelowRegionStopsAtScreenTop", "\x1b[8;4H", "\x1b[9A", {0, 3}},
    {"OriginUpStopsAtTopMargin", "\x1b[?6h\x1b[3;4H", "\x1b[9A", {2, 3}},
    {"OriginDownStopsAtBottomMargin", "\x1b[?6h\x1b[2;4H", "\x1b[9B", {5, 3}},
    {"OriginPrecedingLineStopsAtTopMargin", "\x1b[?6h\x1b[3;4H", "\x1b[9F", {2, 0}},
    {"OriginNextLineStopsAtBottomMargin", "\x1b[?6h\x1b[2;4H", "\x1b[9E", {5, 0}},
    {"WholeScreenRegionUp", "\x1b[r\x1b[5;4H", "\x1b[9A", {0, 3}},
    {"WholeScreenRegionDown", "\x1b[r\x1b[5;4H", "\x1b[9B", {7, 3}},
    {"PendingWrapCleared", "\x1b[4;10Hx", "\x1b[A", {2, 9}},
};

INSTANTIATE_TEST_SUITE_P(Term, RegionMotion, ::testing::ValuesIn(MOTION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegionMotion, TextLandsInsideTheRegion) {
    // A program drawing a status line under its region with CUD keeps its
    // text in the region.
    Screen s(6, 5);
    s.feed("\x1b[1;3r\x1b[2;1Ha\x1b[5Bb\x1b[9Ac");
    EXPECT_EQ(s.text(), (std::vector<std::string>{"  c", "a", " b", "", ""}));
}

}  // namespace
}  // namespace kestrel_terminal::test
