// Parser plus terminal throughput over the recorded corpora, and the memory
// a scrollback line holds.
//
// Every corpus is fed into one 200x50 terminal with 10000 lines of
// scrollback; the history is filled first, so the figures are those of a
// terminal that has been running for a while (rows are recycled, not made).
// Each benchmark reports "MB" per second in mebibytes.
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "kestrel_terminal/term.hpp"
#include "kestrel_terminal/term/search.hpp"
#include "vetch/processor.hpp"

namespace {

using kestrel_terminal::term::Config;
using kestrel_terminal::term::Term;

constexpr size_t COLUMNS = 200;
constexpr size_t LINES = 50;
constexpr size_t HISTORY = 10000;

std::string read_corpus(const std::string& name) {
    const auto path = std::filesystem::path(BENCH_CORPUS) / (name + ".vt");
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::unique_ptr<Term> make_term() {
    Config config;
    config.history_lines = HISTORY;
    return std::make_unique<Term>(config, COLUMNS, LINES,
                                  std::make_shared<kestrel_terminal::event::VoidListener>());
}

void BM_Corpus(benchmark::State& state, const std::string& name) {
    const std::string data = read_corpus(name);
    if (data.empty()) {
        state.SkipWithError(fmt::format("corpus {} is missing or empty", name).c_str());
        return;
    }
    auto term = make_term();
    vetch::ansi::Processor processor;
    // Fill the history (and warm the caches) before measuring.
    for (size_t fed = 0; fed < (8u << 20) && term->grid.history_size() < HISTORY;) {
        processor.advance(*term, data);
        fed += data.size();
    }
    for (auto _ : state) {
        processor.advance(*term, data);
        benchmark::ClobberMemory();
    }
    const double bytes = double(state.iterations()) * double(data.size());
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MB"] =
        benchmark::Counter(bytes / (1024.0 * 1024.0), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Corpus, scroll_ascii, std::string("scroll_ascii"));
BENCHMARK_CAPTURE(BM_Corpus, sgr_colour, std::string("sgr_colour"));
BENCHMARK_CAPTURE(BM_Corpus, redraw, std::string("redraw"));
BENCHMARK_CAPTURE(BM_Corpus, cjk_emoji, std::string("cjk_emoji"));

// Heap bytes held per scrollback line when a program printed enough lines
// of 60 characters to fill the history of a 200-column terminal.
void BM_ResidentBytesPerHistoryLine(benchmark::State& state) {
    std::string line;
    for (size_t i = 0; line.size() < 60; ++i) line += "word" + std::to_string(i % 10) + " ";
    line.resize(60);
    line += "\r\n";
    std::string text;
    for (size_t i = 0; i < HISTORY + LINES; ++i) text += line;

    double per_line = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto term = make_term();
        vetch::ansi::Processor processor;
        processor.advance(*term, text);
        const size_t after = mallinfo2().uordblks;
        per_line = double(after - before) / double(term->grid.total_lines());
        benchmark::DoNotOptimize(term.get());
    }
    state.counters["bytes_per_line"] = per_line;
}
BENCHMARK(BM_ResidentBytesPerHistoryLine)->Unit(benchmark::kMillisecond)->Iterations(1);

// A search through the whole history for text that is not there: every line
// of the scrolled corpus is read once, packed rows as they are kept (any
// copies unpacked are dropped after each pass). The argument is whether the
// history is kept packed (1) or in full rows (0).
void BM_SearchWholeHistory(benchmark::State& state) {
    auto term = make_term();
    term->grid.set_compact_history(state.range(0) != 0);
    const std::string corpus = read_corpus("scroll_ascii");
    if (corpus.empty()) {
        state.SkipWithError("corpus scroll_ascii is missing or empty");
        return;
    }
    vetch::ansi::Processor processor;
    // Until the history is full: as much as the grid's ceilings let it keep.
    for (size_t kept = SIZE_MAX; kept != term->grid.history_size();) {
        kept = term->grid.history_size();
        processor.advance(*term, corpus);
    }
    auto search = kestrel_terminal::term::search::RegexSearch::create("not (here|there) at all");
    const kestrel_terminal::Point origin{term->grid.bottommost_line(), 0};
    for (auto _ : state) {
        auto match = search->search_next(term->grid, origin,
                                         kestrel_terminal::term::search::Direction::Left);
        benchmark::DoNotOptimize(match);
        term->grid.raw_mut().shed();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(term->grid.total_lines()));
}
BENCHMARK(BM_SearchWholeHistory)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
