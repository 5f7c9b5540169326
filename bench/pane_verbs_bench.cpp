// Pane verbs through a real keeper and brain, from a client on brain.sock:
// reading and searching a pane with 10,000 rows of scrollback, applying a
// layout of 16 panes beside as many Spaces made one by one, and named keys.
// Latencies report their p50 and p99 in microseconds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "brisel_mux/client/client.hpp"
#include "real_keeper.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;
using brisel_mux::client::Client;

using bench::Kept;
using bench::make_pane;
using bench::report;
using bench::since;

using brisel_mux::client::Json;

// A 200x50 pane that printed 10,000 numbered lines and then waits; none when
// this brain makes no panes or the lines never all arrived.
std::optional<std::string> scrolled_pane(Client& c) {
    auto created = c.request(
        "space.create",
        Json{{"argv", {"sh", "-c", "seq 1 10000; exec cat"}}, {"cols", 200}, {"rows", 50}}, 30s);
    if (!created) return std::nullopt;
    std::string pane = (*created)["root_pane"]["pane_id"].get<std::string>();
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        auto read =
            c.request("pane.read", Json{{"pane_id", pane}, {"source", "recent"}, {"lines", 60}});
        if (read &&
            (*read)["read"]["text"].get<std::string>().find("\n10000") != std::string::npos) {
            std::this_thread::sleep_for(300ms);  // the actor has gone quiet
            return pane;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

void timed_calls(benchmark::State& state, Client& c, const std::string& verb, const Json& params) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = c.request(verb, params, 30s);
        micros.push_back(since(start));
        if (!answer) return state.SkipWithError(answer.error().message().c_str());
    }
    report(state, std::move(micros));
}

// range(0): 0 the visible screen as text, 1 the last 1000 rows as vt.
void BM_PaneReadIdle(benchmark::State& state) {
    Kept kept("pvbench");
    auto c = kept.dial("bench-read");
    if (!c) return state.SkipWithError("no brain answered");
    auto pane = scrolled_pane(*c);
    if (!pane) return state.SkipWithError("no pane with 10,000 rows");
    const Json params =
        state.range(0) == 0
            ? Json{{"pane_id", *pane}, {"source", "visible"}, {"format", "text"}}
            : Json{{"pane_id", *pane}, {"source", "recent"}, {"format", "vt"}, {"lines", 1000}};
    timed_calls(state, *c, "pane.read", params);
}
BENCHMARK(BM_PaneReadIdle)->Arg(0)->Arg(1)->Iterations(1000)->UseRealTime();

// A query matching one line of the 10,000, and one matching every line up to
// the answer's limit.
void BM_PaneSearch(benchmark::State& state) {
    Kept kept("pvbench");
    auto c = kept.dial("bench-search");
    if (!c) return state.SkipWithError("no brain answered");
    auto pane = scrolled_pane(*c);
    if (!pane) return state.SkipWithError("no pane with 10,000 rows");
    const Json params = Json{{"pane_id", *pane}, {"query", state.range(0) == 0 ? "9999" : "1"}};
    timed_calls(state, *c, "pane.search", params);
}
BENCHMARK(BM_PaneSearch)->Arg(0)->Arg(1)->Iterations(200)->UseRealTime();

// A balanced tree of `leaves` panes each running `cat`.
Json layout_tree(int leaves, bool right) {
    if (leaves == 1) return Json{{"type", "pane"}, {"argv", {"cat"}}};
    return Json{{"type", "split"},
                {"direction", right ? "right" : "down"},
                {"ratio", 0.5},
                {"first", layout_tree(leaves / 2, !right)},
                {"second", layout_tree(leaves - leaves / 2, !right)}};
}

// One layout.apply of 16 panes to its answer, against 16 space.create one
// after another; each iteration on a fresh keeper so neither finds the
// other's panes.
void BM_LayoutApply16(benchmark::State& state) {
    constexpr int PANES = 16;
    std::vector<double> apply_ms, create_ms;
    for (auto _ : state) {
        Kept kept("pvbench");
        auto c = kept.dial("bench-layout");
        if (!c) return state.SkipWithError("no brain answered");
        // A first Space warms the spawn path for both.
        if (!c->request("space.create", Json{{"argv", {"cat"}}}, 30s)) {
            return state.SkipWithError("this brain makes no panes");
        }
        auto start = Clock::now();
        for (int i = 0; i < PANES; ++i) {
            auto created = c->request("space.create", Json{{"argv", {"cat"}}}, 30s);
            if (!created) return state.SkipWithError(created.error().message().c_str());
        }
        create_ms.push_back(since(start) / 1000);
        start = Clock::now();
        auto applied = c->request("layout.apply", Json{{"root", layout_tree(PANES, true)}}, 30s);
        apply_ms.push_back(since(start) / 1000);
        if (!applied) return state.SkipWithError(applied.error().message().c_str());
        if (!(*applied)["failed"].empty()) {
            return state.SkipWithError("a pane of the layout failed to start");
        }
    }
    std::sort(apply_ms.begin(), apply_ms.end());
    std::sort(create_ms.begin(), create_ms.end());
    const double apply = apply_ms[apply_ms.size() / 2];
    const double create = create_ms[create_ms.size() / 2];
    state.counters["apply16_ms"] = apply;
    state.counters["create16_ms"] = create;
    state.counters["apply_over_create"] = create > 0 ? apply / create : 0;
}
BENCHMARK(BM_LayoutApply16)->Iterations(5)->UseRealTime();

// Named keys to a raw `cat`, timed to the request's answer: the keeper's
// InputAck goes to the client that wrote, and these keys are the brain's.
void BM_PaneSendKeys(benchmark::State& state) {
    Kept kept("pvbench");
    auto c = kept.dial("bench-send-keys");
    if (!c) return state.SkipWithError("no brain answered");
    auto pane = make_pane(*c, {"sh", "-c", "stty raw -echo; exec cat >/dev/null"});
    if (!pane) return state.SkipWithError("this brain makes no panes");
    std::this_thread::sleep_for(300ms);
    timed_calls(state, *c, "pane.send_keys", Json{{"pane_id", *pane}, {"keys", {"a", "Enter"}}});
}
BENCHMARK(BM_PaneSendKeys)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
