// The pane terminal state: how fast output is fed through it compared with
// the bare engine (parser and terminal alone), and what snapshots,
// checkpoints and restores cost in time and bytes for a screen with a full
// scrollback at several widths.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "brisel_vt/vt_term.hpp"
#include "filled_term.hpp"
#include "kestrel_terminal/term.hpp"
#include "vetch/processor.hpp"

namespace {

using brisel_vt::term::VtTerm;

constexpr size_t CHUNK = 64 * 1024;
constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();
constexpr uint16_t ROWS = bench::FILLED_ROWS;

const char* const CORPUS[] = {"scroll_ascii.vt", "sgr_colour.vt", "cjk_emoji.vt", "redraw.vt"};

std::string read_corpus(const char* name) {
    const auto path = std::filesystem::path(BENCH_CORPUS) / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Feeds `data` in pipe-sized chunks, as a pane's output arrives.
template <class Feed>
void feed_chunks(const std::string& data, Feed&& feed) {
    for (size_t i = 0; i < data.size(); i += CHUNK) {
        feed(std::string_view(data).substr(i, CHUNK));
    }
}

void BM_BareEngine(benchmark::State& state) {
    const std::string data = read_corpus(CORPUS[state.range(0)]);
    kestrel_terminal::term::Config config;
    config.history_lines = brisel_vt::DEFAULT_SCROLLBACK;
    config.keyboard_protocol = true;
    kestrel_terminal::term::Term term(config, 200, ROWS,
                                      std::make_shared<kestrel_terminal::event::VoidListener>());
    vetch::ansi::Processor processor;
    for (auto _ : state) {
        feed_chunks(data, [&](std::string_view c) { processor.advance(term, c); });
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
    state.SetLabel(CORPUS[state.range(0)]);
}
BENCHMARK(BM_BareEngine)->DenseRange(0, 3);

void BM_VtTermFeed(benchmark::State& state) {
    const std::string data = read_corpus(CORPUS[state.range(0)]);
    VtTerm t(brisel_vt::DEFAULT_SCROLLBACK, 200, ROWS);
    for (auto _ : state) {
        feed_chunks(data, [&](std::string_view c) { benchmark::DoNotOptimize(t.feed(c)); });
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
    state.SetLabel(CORPUS[state.range(0)]);
}
BENCHMARK(BM_VtTermFeed)->DenseRange(0, 3);

using bench::filled;

void BM_Snapshot(benchmark::State& state) {
    const VtTerm t = filled(uint16_t(state.range(0)));
    size_t bytes = 0;
    base::Bytes buffer;
    for (auto _ : state) {
        auto snap = t.snapshot_into(ALL, std::move(buffer));
        bytes = snap->bytes.size();
        buffer = std::move(snap->bytes);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Snapshot)->Arg(80)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_Checkpoint(benchmark::State& state) {
    const VtTerm t = filled(uint16_t(state.range(0)));
    size_t snapshot_bytes = 0;
    size_t hidden_bytes = 0;
    for (auto _ : state) {
        auto cp = t.checkpoint();
        snapshot_bytes = cp->snapshot.bytes.size();
        hidden_bytes = cp->hidden.size();
    }
    state.counters["snapshot_bytes"] = double(snapshot_bytes);
    state.counters["hidden_bytes"] = double(hidden_bytes);
}
BENCHMARK(BM_Checkpoint)->Arg(80)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_Restore(benchmark::State& state) {
    const auto cols = uint16_t(state.range(0));
    const VtTerm t = filled(cols);
    const auto cp = t.checkpoint();
    for (auto _ : state) {
        auto restored = VtTerm::from_checkpoint(brisel_vt::DEFAULT_SCROLLBACK, cols, ROWS,
                                                cp->snapshot.bytes, cp->hidden, t.fed());
        if (!restored) state.SkipWithError(restored.error().message().c_str());
        benchmark::DoNotOptimize(restored);
    }
}
BENCHMARK(BM_Restore)->Arg(80)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
