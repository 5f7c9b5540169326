// Grid costs: scrolling output through a full screen with a full history,
// and the memory each scrollback line holds.
#include <malloc.h>

#include <memory>
#include <string_view>

#include <benchmark/benchmark.h>

#include "kestrel_terminal/grid.hpp"

namespace {

using kestrel_terminal::Line;
using kestrel_terminal::grid::Grid;

constexpr size_t COLUMNS = 200;
constexpr size_t LINES = 50;
constexpr size_t HISTORY = 10000;
constexpr std::string_view TEXT =
    "2026-12-17T19:53:08Z INFO worker[12] processed request id=4711 in 3.2ms ok";

// Writes `length` characters at the bottom line and scrolls, as a program
// printing line after line does.
void print_line(Grid& grid, size_t length) {
    auto cells = grid[Line(LINES - 1)].range_mut(0, length);
    for (size_t i = 0; i < length; ++i) cells[i].c = char32_t(TEXT[i % TEXT.size()]);
    grid.scroll_up({0, Line(LINES)}, 1);
}

void BM_ScrollThroughFullHistory(benchmark::State& state) {
    Grid grid(LINES, COLUMNS, HISTORY);
    for (size_t i = 0; i < HISTORY + LINES; ++i) print_line(grid, 60);
    for (auto _ : state) {
        for (size_t i = 0; i < 10000; ++i) print_line(grid, 60);
        benchmark::DoNotOptimize(grid.raw().zero());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
    state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * 61);
}
BENCHMARK(BM_ScrollThroughFullHistory)->Unit(benchmark::kMillisecond);

void BM_ScrollWhileHistoryGrows(benchmark::State& state) {
    for (auto _ : state) {
        Grid grid(LINES, COLUMNS, HISTORY);
        for (size_t i = 0; i < 10000; ++i) print_line(grid, 60);
        benchmark::DoNotOptimize(grid.history_size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_ScrollWhileHistoryGrows)->Unit(benchmark::kMillisecond);

// Heap bytes held per scrollback line of 60 characters at 200 columns.
void BM_ResidentBytesPerScrollbackLine(benchmark::State& state) {
    double per_line = 0;
    for (auto _ : state) {
        size_t before = mallinfo2().uordblks;
        auto grid = std::make_unique<Grid>(LINES, COLUMNS, HISTORY);
        for (size_t i = 0; i < HISTORY + LINES; ++i) print_line(*grid, 60);
        size_t after = mallinfo2().uordblks;
        per_line = double(after - before) / double(grid->total_lines());
        benchmark::DoNotOptimize(grid.get());
    }
    state.counters["bytes_per_line"] = per_line;
}
BENCHMARK(BM_ResidentBytesPerScrollbackLine)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReflowFullHistory(benchmark::State& state) {
    Grid grid(LINES, COLUMNS, HISTORY);
    for (size_t i = 0; i < HISTORY + LINES; ++i) print_line(grid, 150);
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        grid.resize(true, LINES, narrow ? 120 : COLUMNS);
    }
}
BENCHMARK(BM_ReflowFullHistory)->Unit(benchmark::kMillisecond);

// Each way on its own: 200 to 120 columns, then back, only one of them
// timed.
void BM_ReflowOneWay(benchmark::State& state) {
    const bool narrowing = state.range(0) != 0;
    Grid grid(LINES, COLUMNS, HISTORY);
    for (size_t i = 0; i < HISTORY + LINES; ++i) print_line(grid, 150);
    for (auto _ : state) {
        if (!narrowing) state.PauseTiming();
        grid.resize(true, LINES, 120);
        if (!narrowing) state.ResumeTiming();
        if (narrowing) state.PauseTiming();
        grid.resize(true, LINES, COLUMNS);
        if (narrowing) state.ResumeTiming();
    }
}
BENCHMARK(BM_ReflowOneWay)->ArgName("narrowing")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
