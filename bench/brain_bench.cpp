// The brain's pane table: how fast it takes over the panes of a keeper's
// Welcome, up to the last Fetch it sends for them.
#include <atomic>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "brisel_mux/serve/brain.hpp"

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

}  // namespace

BENCHMARK_MAIN();
