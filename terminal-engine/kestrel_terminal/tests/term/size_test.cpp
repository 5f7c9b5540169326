// A terminal is held under the grid ceilings at creation and on resize, so
// a terminal of the size asked for takes the same shape and accepts the
// grids' checkpoint. The sizes over the ceiling stay small enough that an
// engine without it fails here rather than running out of memory.
#include <gtest/gtest.h>

#include <ostream>

#include "base/io.hpp"
#include "harness.hpp"
#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::term {

void PrintTo(const ScreenSize& size, std::ostream* os) {
    *os << size.columns << "x" << size.lines;
}

}  // namespace kestrel_terminal::term

namespace kestrel_terminal::test {
namespace {

using term::ScreenSize;

struct SizeCase {
    const char* name;
    ScreenSize asked;
    ScreenSize held;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

ScreenSize size_of(const term::Term& t) {
    return {t.columns(), t.screen_lines()};
}

// What a restoring terminal asked for `asked` says of `t`'s grids, after
// they went through a checkpoint's text: empty when it takes them.
std::string restore_error(const term::Term& t, ScreenSize asked) {
    const bool alternate = t.mode.contains(term::TermMode::ALT_SCREEN);
    base::VectorSink sink;
    if (auto written = term::write_grid_checkpoint(t.grid, t.inactive_grid, alternate, sink);
        !written) {
        return written.error().message();
    }
    auto read = term::read_grid_checkpoint(base::as_text(sink.bytes()));
    if (!read) return read.error().message;
    // The restoring terminal fits the size it is given as this one did.
    term::Term restoring(t.config, asked.columns, asked.lines, nullptr);
    auto accepted = read->accept(restoring.screen_lines(), restoring.columns(),
                                 t.config.history_lines, alternate);
    return accepted ? "" : accepted.error().message();
}

class TermSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TermSize, IsHeldUnderTheCeilingAndItsCheckpointRestores) {
    const SizeCase& c = GetParam();
    term::Config config;
    config.history_lines = 100;

    Screen made(c.asked.columns, c.asked.lines, config);
    EXPECT_EQ(size_of(made.term), c.held);
    // Text in the last cell, without scrolling.
    made.feed("\x1b[65535B\x1b[65535B\x1b[65535Cz");
    EXPECT_EQ(made.term.grid[Line(c.held.lines - 1)][c.held.columns - 1].c, U'z');
    EXPECT_EQ(restore_error(made.term, c.asked), "");

    Screen resized(80, 24, config);
    resized.feed("hi");
    resized.term.resize(c.asked.columns, c.asked.lines);
    EXPECT_EQ(size_of(resized.term), c.held);
    EXPECT_EQ(resized.term.tabs.size(), c.held.columns);
    EXPECT_EQ(resized.term.damage_state.lines.size(), c.held.lines);

    // Asking for the same size again finds it already taken.
    resized.term.reset_damage();
    resized.term.resize(c.asked.columns, c.asked.lines);
    EXPECT_FALSE(resized.term.damage_state.full);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TermSize,
    ::testing::Values(SizeCase{"AtTheCeiling", {1000, 1000}, {1000, 1000}},
                      SizeCase{"OneCellOver", {9901, 101}, {9901, 100}},
                      SizeCase{"ColumnsBeyondOneRow", {1'000'001, 1}, {65535, 1}},
                      SizeCase{"LinesBeyondOneGrid", {2, 200'000}, {2, 100'000}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel_terminal::test
