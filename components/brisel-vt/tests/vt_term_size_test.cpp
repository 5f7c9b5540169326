// A client may ask a terminal for any 16-bit size. The terminal state holds
// it under the grid ceiling (the columns kept, the rows shrunk) without ever
// asking for the memory of the whole size, and a checkpoint of it restores
// whether the restore is given the size asked for or the size taken.
#include <gtest/gtest.h>

#include <ostream>

#include "memory_cap.hpp"
#include "vt_term_fixture.hpp"

namespace brisel_vt::test {
namespace {

struct Size {
    uint16_t cols = 0;
    uint16_t rows = 0;
    friend bool operator==(const Size&, const Size&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Size& s) {
        return os << s.cols << "x" << s.rows;
    }
};

struct SizeCase {
    const char* name;
    Size asked;
    Size held;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

// Far more than a terminal at the ceiling needs (two grids of a million
// cells), far less than one of 65535 x 65535 would ask for.
constexpr size_t BUDGET = size_t(1) << 30;

Size size_of(const VtTerm& t) {
    return {uint16_t(t.terminal().columns()), uint16_t(t.terminal().screen_lines())};
}

// `t`'s checkpoint restored with the size `given`.
void expect_restores(const VtTerm& t, Size given) {
    auto cp = t.checkpoint();
    ASSERT_TRUE(cp) << cp.error().message();
    auto restored = VtTerm::from_checkpoint(DEFAULT_SCROLLBACK, given.cols, given.rows,
                                            cp->snapshot.bytes, cp->hidden, t.fed());
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(size_of(*restored), size_of(t));
    EXPECT_EQ(restored->checksum(), t.checksum());
}

class VtTermSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(VtTermSize, IsHeldUnderTheCeilingAndItsCheckpointRestores) {
    const SizeCase& c = GetParam();
    auto build_both = [&] {
        VtTerm made(DEFAULT_SCROLLBACK, c.asked.cols, c.asked.rows);
        VtTerm resized(DEFAULT_SCROLLBACK, 80, 24);
        resized.resize(c.asked.cols, c.asked.rows);
    };
    ASSERT_TRUE(completes_within(BUDGET, build_both))
        << "a terminal asked for " << c.asked << " needed more than " << BUDGET << " bytes";

    VtTerm made(DEFAULT_SCROLLBACK, c.asked.cols, c.asked.rows);
    EXPECT_EQ(size_of(made), c.held);
    made.feed("\x1b[65535;65535Hz");  // the last cell, without scrolling
    EXPECT_EQ(made.terminal().grid[c.held.rows - 1][c.held.cols - 1u].c, U'z');
    expect_restores(made, c.asked);

    VtTerm resized(DEFAULT_SCROLLBACK, 80, 24);
    resized.feed("hi");
    resized.resize(c.asked.cols, c.asked.rows);
    EXPECT_EQ(size_of(resized), c.held);
    EXPECT_EQ(screen_line(resized, 0), "hi");
    expect_restores(resized, c.held);
}

INSTANTIATE_TEST_SUITE_P(Cases, VtTermSize,
                         ::testing::Values(SizeCase{"LargestOfAll", {65535, 65535}, {65535, 15}},
                                           SizeCase{"LargestColumnsOneRow", {65535, 1}, {65535, 1}},
                                           SizeCase{"AtTheCeiling", {1000, 1000}, {1000, 1000}},
                                           SizeCase{"OneCellOver", {9901, 101}, {9901, 100}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisel_vt::test
