// The brain's pane table: how fast it takes over the panes of a keeper's
// Welcome, up to the last Fetch it sends for them; what each adopted pane
// costs in resident memory with its terminal, and once compacted; and how
// fast a pane's output goes from the intake through its actor into the
// terminal, beside the terminal fed the same bytes alone.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/checkpoint.hpp"
#include "brisel_vt/vt_term.hpp"

namespace {

namespace kp = mux_proto::kp;
using namespace brisel_mux::serve;

// Counts the Fetch records and drops everything.
class FetchCounter final : public KpSink {
public:
    void send(const kp::Record& record) override {
        if (record.get<kp::Fetch>()) fetches.fetch_add(1, std::memory_order_relaxed);
    }
    bool holding() const override { return false; }
    std::optional<std::string> candidate_error() const override { return std::nullopt; }
    void fail_candidate(std::string) override {}
    std::atomic<size_t> fetches{0};
};

std::vector<kp::PaneRecord> welcome_panes(size_t n) {
    std::vector<kp::PaneRecord> panes;
    for (size_t i = 0; i < n; ++i) {
        kp::PaneRecord p;
        p.id = i + 1;
        p.pid = static_cast<uint32_t>(1000 + i);
        p.cols = 80;
        p.rows = 24;
        p.out_offset = 1 << 20;
        p.ring_start = 0;
        p.checkpoint_offset = 1 << 19;
        p.answered_through = 1 << 19;
        p.spawn.argv = {"/bin/sh"};
        p.spawn.cwd = "/";
        panes.push_back(std::move(p));
    }
    return panes;
}

// From the Welcome's panes to the last Fetch sent: each pane is registered
// and its actor thread started.
void BM_AdoptWelcome(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto sink = std::make_shared<FetchCounter>();
        auto brain = brain::Brain::make(sink, {}, brain::KeeperFacts{"boot", "0.3.5", "", 5},
                                        "bench", "0123456789abcdef0123456789abcdef");
        auto panes = welcome_panes(n);
        state.ResumeTiming();
        brain->adopt(std::move(panes));
        if (sink->fetches.load() != n) state.SkipWithError("a Fetch is missing");
        state.PauseTiming();
        brain.reset();
        state.ResumeTiming();
    }
    state.counters["panes"] = static_cast<double>(n);
}
BENCHMARK(BM_AdoptWelcome)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// An idle 80x24 shell whose scrollback holds 1000 rows of text.
brisel_vt::term::VtTerm idle_terminal() {
    brisel_vt::term::VtTerm t(1000, 80, 24);
    std::string line;
    for (int i = 0; i < 1024; ++i) {
        line = "$ ls -l src/" + std::to_string(i) + "  \x1b[32mok\x1b[0m some words of output\r\n";
        t.feed(line);
    }
    return t;
}

// Waits until `done` holds for every pane, or 60 s.
template <class F>
bool all_panes(const brain::Brain& b, F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        bool all = true;
        for (const auto& p : b.panes()) all = all && done(*p);
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

constexpr uint64_t SEEDED_AT = 1 << 20;

// Resident bytes each of `n` adopted panes adds once seeded from `blob`
// (and, with `compact`, once compacted); negative when they did not settle.
double resident_per_pane(size_t n, bool compact, const base::Bytes& blob) {
    malloc_trim(0);
    const size_t before = resident_bytes();
    brain::BrainOptions options;
    options.tuning.compact_after =
        compact ? std::chrono::milliseconds(200) : std::chrono::milliseconds(3'600'000);
    auto sink = std::make_shared<FetchCounter>();
    auto b = brain::Brain::make(sink, options, brain::KeeperFacts{"boot", "0.3.5", "", 5}, "bench",
                                "0123456789abcdef0123456789abcdef");
    auto panes = welcome_panes(n);
    for (auto& p : panes) {
        p.out_offset = p.checkpoint_offset = p.answered_through = p.ring_start = SEEDED_AT;
    }
    b->adopt(std::move(panes));
    for (size_t i = 0; i < n; ++i) {
        (void)b->on_keeper(kp::Checkpoint{i + 1, SEEDED_AT, blob, SEEDED_AT});
    }
    const bool ready =
        compact ? all_panes(*b, [](const pane::Pane& p) { return p.compacted.load(); })
                : all_panes(*b, [](const pane::Pane& p) { return p.counters.rebuilds.load() > 0; });
    if (!ready) return -1;
    malloc_trim(0);
    return (double(resident_bytes()) - double(before)) / double(n);
}

// `f()` run in a child process, so that each measure starts from a heap
// nothing else has used.
template <class F>
double in_child(F f) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const double v = f();
        (void)!write(fds[1], &v, sizeof v);
        _exit(0);
    }
    close(fds[1]);
    double v = -1;
    if (read(fds[0], &v, sizeof v) != sizeof v) v = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return v;
}

// Adopts N idle panes, seeds each from the keeper's checkpoint of an idle
// terminal, and reports the resident memory each one adds, beside the heap
// the terminal alone takes; then lets them compact and reports again.
void BM_MemoryPerAdoptedPane(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const auto blob = checkpoint::encode_checkpoint(*idle_terminal().checkpoint());
    if (!blob) {
        state.SkipWithError("no checkpoint");
        return;
    }
    const uint64_t offset = SEEDED_AT;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t heap_before = heap_in_use();
        std::optional<brisel_vt::term::VtTerm> alone;
        {
            auto decoded = checkpoint::decode(*blob);
            auto hidden = checkpoint::hidden_state(*blob);
            auto t = brisel_vt::term::VtTerm::from_checkpoint(
                1000, 80, 24, decoded->terminal, hidden ? *hidden : std::span<const uint8_t>{},
                offset);
            if (t) alone.emplace(std::move(*t));
        }
        const double terminal = double(heap_in_use() - heap_before);
        if (!alone) state.SkipWithError("the checkpoint did not rebuild a terminal");

        for (const bool compact : {false, true}) {
            const double per_pane = in_child([&] { return resident_per_pane(n, compact, *blob); });
            if (per_pane < 0) state.SkipWithError("the panes did not settle");
            state.counters[compact ? "compacted_KiB" : "with_terminal_KiB"] = per_pane / 1024;
        }
        state.counters["terminal_KiB"] = terminal / 1024;
        state.counters["aim_with_terminal_KiB"] = (1.25 * terminal + 65536) / 1024;
    }
}
BENCHMARK(BM_MemoryPerAdoptedPane)
    ->Arg(100)
    ->Arg(500)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Mixed text and escapes: the terminal benchmarks' four corpora, repeated
// to `size` bytes.
const std::string& mixed_output(size_t size) {
    static const std::string data = [size] {
        std::string one;
        for (const char* name : {"scroll_ascii.vt", "sgr_colour.vt", "cjk_emoji.vt", "redraw.vt"}) {
            std::ifstream in(std::filesystem::path(BENCH_CORPUS) / name, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            one += text.str();
        }
        if (one.empty()) return one;  // no fixtures: the benchmarks say so
        std::string all;
        all.reserve(size);
        while (all.size() + one.size() <= size) all += one;
        return all;
    }();
    return data;
}

constexpr size_t STREAM = size_t{256} << 20;
constexpr size_t OUTPUT_CHUNK = 64 * 1024;
constexpr uint16_t COLS = 200;
constexpr uint16_t ROWS = 50;

// What the keeper reader does with a pane's Output records, up to the moment
// the pane's actor has fed the last byte to its terminal. With argument 0 the
// actor parks a checkpoint every mebibyte, as it does in service; with 1 only
// at the end, which leaves the cost of the intake and the actor's own work.
void BM_IntakeToTerminal(benchmark::State& state) {
    const std::string& data = mixed_output(STREAM);
    if (data.empty()) state.SkipWithError("no output fixtures in " BENCH_CORPUS);
    brain::BrainOptions options;
    if (state.range(0) == 1) options.tuning.checkpoint_bytes = uint64_t{1} << 40;
    state.SetLabel(state.range(0) == 0 ? "checkpoint every MiB" : "no checkpoints");
    for (auto _ : state) {
        auto sink = std::make_shared<FetchCounter>();
        auto b = brain::Brain::make(sink, options, brain::KeeperFacts{"boot", "0.3.5", "", 5},
                                    "bench", "0123456789abcdef0123456789abcdef");
        b->start_pane(1, pane::Wire(COLS, ROWS, true, std::chrono::steady_clock::now()),
                      actor::StartSized{COLS, ROWS}, false);
        const auto began = std::chrono::steady_clock::now();
        for (size_t at = 0; at < data.size(); at += OUTPUT_CHUNK) {
            b->backlog().wait_for_room();
            const auto piece = std::string_view(data).substr(at, OUTPUT_CHUNK);
            b->pane_output(1, at, 0, 0, base::Bytes(piece.begin(), piece.end()), false);
        }
        const auto p = b->pane(1);
        while (p->term_offset() < data.size()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        b.reset();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_IntakeToTerminal)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The ceiling: the same bytes in the same chunks fed to a terminal alone.
void BM_TerminalAlone(benchmark::State& state) {
    const std::string& data = mixed_output(STREAM);
    if (data.empty()) state.SkipWithError("no output fixtures in " BENCH_CORPUS);
    for (auto _ : state) {
        brisel_vt::term::VtTerm t(1000, COLS, ROWS);
        for (size_t at = 0; at < data.size(); at += OUTPUT_CHUNK) {
            benchmark::DoNotOptimize(t.feed(std::string_view(data).substr(at, OUTPUT_CHUNK)));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_TerminalAlone)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
