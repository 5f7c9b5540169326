// What restoring a pane's terminal from its checkpoint holds at its peak:
// for a sound checkpoint, beyond the terminal it builds; for a hostile one
// of the full 16 MiB budget that is refused, all of it. Every operator new
// of the program is counted (brisel_alloc_watch), so the timings here are
// not the restore's speed: vt_term_bench measures that.
#include <benchmark/benchmark.h>

#include <string>

#include "brisel_vt/checkpoint.hpp"
#include "brisel_vt/vt_term.hpp"
#include "filled_term.hpp"
#include "test_support/alloc_watch.hpp"

namespace {

using brisel_vt::term::VtTerm;

constexpr uint16_t ROWS = bench::FILLED_ROWS;

using bench::filled;

// The bytes held at the peak of `f` beyond those held at its start, and
// beyond those still held when it returns.
template <class F>
std::pair<size_t, size_t> peak_and_kept(F&& f) {
    test_support::PeakWatch watch;
    auto result = f();
    const size_t peak = watch.peak();
    // A new watch starts the peak afresh at what is held now, so the old
    // one then reads what the call kept.
    test_support::PeakWatch after;
    const size_t kept = watch.peak();
    benchmark::DoNotOptimize(result);
    return {peak, kept};
}

void BM_RestorePeakBeyondTerminal(benchmark::State& state) {
    const auto cols = uint16_t(state.range(0));
    const auto cp = filled(cols).checkpoint();
    size_t peak = 0;
    size_t kept = 0;
    for (auto _ : state) {
        std::tie(peak, kept) = peak_and_kept([&] {
            auto restored = VtTerm::from_checkpoint(brisel_vt::DEFAULT_SCROLLBACK, cols, ROWS,
                                                    cp->snapshot.bytes, cp->hidden, 0);
            if (!restored) state.SkipWithError(restored.error().message().c_str());
            return restored;
        });
    }
    const double hidden = double(cp->hidden.size());
    state.counters["hidden_bytes"] = hidden;
    state.counters["peak_bytes"] = double(peak);
    state.counters["terminal_bytes"] = double(kept);
    state.counters["beyond_per_hidden_byte"] = double(peak - kept) / hidden;
}
BENCHMARK(BM_RestorePeakBeyondTerminal)->Arg(400)->Arg(540)->Unit(benchmark::kMillisecond);

// A hidden state of exactly the budget whose primary grid holds far more
// cells than any terminal may: it reads as JSON and is refused afterwards.
base::Bytes hostile_hidden_state(const base::Bytes& sound) {
    std::string text(base::as_text(sound));
    const std::string rows = "\"raw\":{\"inner\":[";
    const size_t at = text.find(rows);
    std::string row = "{\"inner\":[";
    for (int i = 0; i < 80; ++i) row += i ? ",{}" : "{}";
    row += "],\"occ\":0},";
    std::string filler;
    const size_t room = brisel_vt::term::HIDDEN_STATE_BUDGET - text.size();
    while (filler.size() + row.size() <= room) filler += row;
    text.insert(at + rows.size(), filler);
    text.append(brisel_vt::term::HIDDEN_STATE_BUDGET - text.size(), ' ');
    return base::Bytes(text.begin(), text.end());
}

void BM_RefuseHostilePeak(benchmark::State& state) {
    const auto cp = filled(80).checkpoint();
    const base::Bytes hidden = hostile_hidden_state(cp->hidden);
    size_t peak = 0;
    for (auto _ : state) {
        peak = peak_and_kept([&] {
                   auto restored = VtTerm::from_checkpoint(brisel_vt::DEFAULT_SCROLLBACK, 80, ROWS,
                                                           cp->snapshot.bytes, hidden, 0);
                   if (restored) state.SkipWithError("a hostile hidden state was restored");
                   return restored.has_value();
               }).first;
    }
    state.counters["hidden_bytes"] = double(hidden.size());
    state.counters["peak_bytes"] = double(peak);
}
BENCHMARK(BM_RefuseHostilePeak)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
