// What following the session costs: one commit after a rename (each commit
// builds the whole view and compares it with the last), one with nothing
// changed, and a whole snapshot, for sessions of 10, 100 and 1000 panes laid
// out 5 panes to a tab and 4 tabs to a Space. The counters give the bytes
// of the published records and of the snapshot.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/json.hpp"
#include "brisel_mux/serve/session/session.hpp"

namespace {

using namespace brisel_mux::serve::session;
using brisel_mux::serve::layout::Dir;

const base::MonoTime NOW = base::MonoTime{} + std::chrono::hours(1);

PaneRec next_pane(Session& s) {
    auto ids = Session::new_pane_ids(s.ids).value();
    PaneRec p(ids.first, "", ids.second, PaneKind::Shell);
    p.cwd = "/home/user/src/project";
    p.title = "user@host: ~/src/project";
    return p;
}

// A session of `panes` panes, already published once.
Session session_of(int64_t panes) {
    Session s(IdBook::in_memory("bench"));
    std::string space;
    std::string last;
    for (int64_t made = 0; made < panes; ++made) {
        if (made % 20 == 0) space = s.add_space(std::nullopt, "/home/user/src").value();
        PaneRec p = next_pane(s);
        const std::string id = p.id;
        const auto dir = made % 2 ? Dir::Right : Dir::Down;
        const bool placed = made % 5 == 0 ? s.add_tab(space, std::nullopt, std::move(p)).has_value()
                                          : s.add_split(last, dir, 0.5f, std::move(p)).has_value();
        if (!placed) std::abort();
        last = id;
    }
    (void)s.commit({}, NOW);
    return s;
}

size_t bytes_of(const std::vector<base::json::Json>& ops) {
    size_t n = 0;
    for (const auto& r : ops) n += base::json::dump(r).size();
    return n;
}

void BM_CommitAfterRename(benchmark::State& state) {
    Session s = session_of(state.range(0));
    PaneRec& pane = s.panes.begin()->second;
    size_t bytes = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        pane.label = (n++ % 2) ? "build" : "tests";
        auto batch = s.commit({}, NOW);
        if (!batch) state.SkipWithError("a rename published nothing");
        bytes = batch ? bytes_of(batch->ops) : 0;
        benchmark::DoNotOptimize(batch);
    }
    state.counters["ops_bytes"] = double(bytes);
}
BENCHMARK(BM_CommitAfterRename)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CommitNoChange(benchmark::State& state) {
    Session s = session_of(state.range(0));
    for (auto _ : state) {
        auto batch = s.commit({}, NOW);
        if (batch) state.SkipWithError("nothing changed, yet a batch was published");
        benchmark::DoNotOptimize(batch);
    }
}
BENCHMARK(BM_CommitNoChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Snapshot(benchmark::State& state) {
    const Session s = session_of(state.range(0));
    for (auto _ : state) {
        auto snap = s.snapshot("1", NOW);
        benchmark::DoNotOptimize(snap);
    }
    state.counters["snapshot_bytes"] = double(base::json::dump(s.snapshot("1", NOW)).size());
}
BENCHMARK(BM_Snapshot)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ViewOnly(benchmark::State& state) {
    const Session s = session_of(state.range(0));
    for (auto _ : state) {
        auto v = s.view();
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ViewOnly)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
