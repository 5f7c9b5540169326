// The state document of a session of 10, 100 and 1000 panes (5 panes per
// tab, 4 tabs per Space): writing it as state.json's bytes, and reading
// those bytes back into a session. The counter "bytes" is the document's
// size.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.hpp"
#include "brisel_mux/serve/session/session.hpp"

namespace {

using namespace brisel_mux::serve::session;

const base::MonoTime NOW = base::MonoTime{} + std::chrono::hours(1);
constexpr uint64_t NOW_MS = 1'766'000'000'000;

PaneRec pane(Session& s, size_t n) {
    auto ids = Session::new_pane_ids(s.ids);
    PaneRec p(ids->first, "", ids->second, n % 3 == 0 ? PaneKind::Agent : PaneKind::Shell);
    p.cwd = "/home/dev/src/project-" + std::to_string(n % 7);
    p.foreground_cwd = p.cwd;
    if (p.kind == PaneKind::Agent) {
        p.layers.spawn = "claude";
        p.layers.hook = "claude";
        p.layers.hook_source = "zudev:pi";
        (void)p.refresh_agent(AgentRules::none(), NOW);
        p.hook_state = "working";
        p.hook_full = true;
        p.hook_at = NOW;
        p.report_seqs["zudev"] = n;
    }
    const TokenChange change{"task", "issue-" + std::to_string(n)};
    (void)patch_tokens(p.tokens, "bench", {&change, 1}, std::nullopt, NOW_MS);
    return p;
}

Session session_of(size_t panes) {
    Session s(IdBook::in_memory("bench"));
    size_t made = 0;
    while (made < panes) {
        const std::string space = *s.add_space(std::nullopt, "/home/dev/src");
        for (int t = 0; t < 4 && made < panes; ++t) {
            PaneRec lead = pane(s, made++);
            const std::string anchor = lead.id;
            (void)s.add_tab(space, std::nullopt, std::move(lead));
            for (int i = 1; i < 5 && made < panes; ++i) {
                (void)s.add_split(anchor, i % 2 ? Dir::Right : Dir::Down, 0.5f, pane(s, made++));
            }
        }
    }
    return s;
}

void BM_PersistedAndWritten(benchmark::State& state) {
    const Session s = session_of(size_t(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = base::json::dump(s.persisted(AgentRules::none(), NOW, NOW_MS));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
}

void BM_ParsedAndRead(benchmark::State& state) {
    const Session s = session_of(size_t(state.range(0)));
    const std::string text = base::json::dump(s.persisted(AgentRules::none(), NOW, NOW_MS));
    for (auto _ : state) {
        auto doc = base::json::parse(text);
        auto back = Session::from_persisted(*doc, IdBook::in_memory("bench"), AgentRules::none(),
                                            NOW, NOW_MS);
        if (!back || back->panes.size() != s.panes.size()) state.SkipWithError("read back wrong");
        benchmark::DoNotOptimize(back);
    }
    state.counters["bytes"] = double(text.size());
}

}  // namespace

BENCHMARK(BM_PersistedAndWritten)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsedAndRead)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
