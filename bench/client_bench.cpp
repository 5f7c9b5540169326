// Round trips through a real keeper and brain, from a client on brain.sock:
// control requests answered on the connection's thread, and a keystroke to
// its echo. Each reports its p50 and p99 in microseconds.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "brisel_mux/client/client.hpp"
#include "real_keeper.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = mux_proto::mw;
using namespace std::chrono_literals;
using bench::Clock;
using brisel_mux::client::Client;

using bench::Kept;
using bench::make_pane;
using bench::report;
using bench::since;

void BM_MuxInfoRoundTrip(benchmark::State& state) {
    Kept kept("bench");
    auto c = kept.dial("bench-info");
    if (!c) return state.SkipWithError("no brain answered");
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = c->call("mux.info");
        micros.push_back(since(start));
        if (!answer) return state.SkipWithError(answer.error().message().c_str());
    }
    report(state, std::move(micros));
}
BENCHMARK(BM_MuxInfoRoundTrip)->Iterations(2000)->UseRealTime();

void BM_PaneRenameRoundTrip(benchmark::State& state) {
    Kept kept("bench");
    auto c = kept.dial("bench-rename");
    if (!c) return state.SkipWithError("no brain answered");
    auto pane = make_pane(*c, {"cat"});
    if (!pane) return state.SkipWithError("this brain makes no panes");
    std::vector<double> micros;
    uint64_t n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = c->call(
            "pane.rename",
            brisel_mux::client::Json{{"pane_id", *pane}, {"label", fmt::format("n{}", ++n)}});
        micros.push_back(since(start));
        if (!answer) return state.SkipWithError(answer.error().message().c_str());
    }
    report(state, std::move(micros));
}
BENCHMARK(BM_PaneRenameRoundTrip)->Iterations(2000)->UseRealTime();

// From an INPUT written to its echo read, one byte every 5 ms, into a raw
// `cat`; with range(0) a neighbouring pane floods with `yes`, on the same
// connection (1) or on another (2).
void BM_KeystrokeToEcho(benchmark::State& state) {
    Kept kept("bench");
    auto c = kept.dial("bench-keys");
    if (!c) return state.SkipWithError("no brain answered");
    auto pane = make_pane(*c, {"sh", "-c", "stty raw -echo; exec cat"});
    if (!pane) return state.SkipWithError("this brain makes no panes");
    std::unique_ptr<Client> other;
    std::optional<uint32_t> flood_stream;
    Client* flooder = c.get();
    if (state.range(0) == 2) {
        other = kept.dial("bench-flood");
        flooder = other.get();
    }
    std::atomic<bool> stop{false};
    std::thread drain;
    if (state.range(0) != 0) {
        auto flood = make_pane(*flooder, {"yes"});
        if (!flood) return state.SkipWithError("no flooding pane");
        flood_stream = flooder->open(mw::Open{*flood, std::nullopt, std::nullopt, 0, "live"});
        drain = std::thread([&] {
            while (!stop.load()) {
                auto r = flooder->next(*flood_stream, 50ms);
                if (r && r->get_if<mw::rec::Data>()) {
                    (void)flooder->send(*flood_stream,
                                        mw::rec::Credit{static_cast<uint32_t>(
                                            r->get_if<mw::rec::Data>()->data.size())});
                }
            }
        });
    }
    const uint32_t stream = c->open(mw::Open{*pane, std::nullopt, std::nullopt, 0, "live"});
    std::this_thread::sleep_for(300ms);  // the stty has run
    while (c->next(stream, 10ms)) {
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        c->input(stream, "x");
        bool echoed = false;
        while (!echoed && Clock::now() - start < 5s) {
            auto r = c->next(stream, 1s);
            if (!r) continue;
            if (const auto* d = r->get_if<mw::rec::Data>()) {
                (void)c->send(stream, mw::rec::Credit{static_cast<uint32_t>(d->data.size())});
                echoed = std::find(d->data.begin(), d->data.end(), 'x') != d->data.end();
            }
        }
        if (!echoed) {
            // A brain that fell behind its keeper is cut off and restarted:
            // every later keystroke would wait out its 5 s.
            stop.store(true);
            if (drain.joinable()) drain.join();
            return state.SkipWithError(c->ended() || flooder->ended()
                                           ? "the brain went away under the flood"
                                           : "no echo within 5 s");
        }
        micros.push_back(since(start));
        std::this_thread::sleep_until(start + 5ms);
    }
    stop.store(true);
    if (drain.joinable()) drain.join();
    report(state, std::move(micros));
}
BENCHMARK(BM_KeystrokeToEcho)->Arg(0)->Arg(1)->Arg(2)->Iterations(10000)->UseRealTime();

// CPU seconds the keeper's children (the brain) have used. The brain is
// the child of the keeper's supervising thread, so every task's children
// are looked at.
double brain_cpu_seconds(pid_t keeper) {
    double total = 0;
    std::vector<pid_t> kids;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", keeper))) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) kids.push_back(child);
    }
    for (const pid_t child : kids) {
        std::ifstream stat(fmt::format("/proc/{}/stat", child));
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        total += static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return total;
}

// One pane writes 64 MiB once every client has opened it; each client reads
// under credit. Reports each client's MB/s (the slowest and the mean), the
// brain's CPU seconds per delivered GiB, and the LAGGED records seen.
void BM_FanOut(benchmark::State& state) {
    constexpr uint64_t TOTAL = 64ull << 20;
    const auto clients = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        Kept kept("bench");
        auto owner = kept.dial("fan-owner");
        if (!owner) return state.SkipWithError("no brain answered");
        auto pane =
            make_pane(*owner, {"sh", "-c",
                               "stty raw -echo; read x; head -c 67108864 /dev/zero | tr '\\0' a; "
                               "sleep 600"});
        if (!pane) return state.SkipWithError("this brain makes no panes");
        std::vector<std::unique_ptr<Client>> readers;
        std::vector<uint32_t> streams;
        for (size_t i = 0; i < clients; ++i) {
            readers.push_back(kept.dial(fmt::format("fan-{}", i)));
            if (!readers.back()) return state.SkipWithError("a reader could not dial");
            streams.push_back(
                readers.back()->open(mw::Open{*pane, std::nullopt, std::nullopt, 0, "live"}));
        }
        const uint32_t typing =
            owner->open(mw::Open{*pane, std::nullopt, std::nullopt, 0, "paused"});
        std::this_thread::sleep_for(500ms);
        std::vector<double> rates(clients);
        std::atomic<uint64_t> lagged{0};
        const double cpu_before = brain_cpu_seconds(kept.keeper_pid());
        // Raw mode: the line ends at a line feed.
        owner->input(typing, "go\n");
        std::vector<std::thread> threads;
        for (size_t i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                Client& c = *readers[i];
                uint64_t end = 0;
                std::optional<Clock::time_point> first;
                while (end < TOTAL) {
                    auto r = c.next(streams[i], 30s);
                    if (!r) break;
                    if (const auto* d = r->get_if<mw::rec::Data>()) {
                        if (!first) first = Clock::now();
                        end = d->offset + d->data.size();
                        (void)c.send(streams[i],
                                     mw::rec::Credit{static_cast<uint32_t>(d->data.size())});
                    } else if (const auto* snap = r->get_if<mw::rec::Snapshot>()) {
                        end = std::max(end, snap->offset);
                    } else if (r->get_if<mw::rec::Lagged>()) {
                        lagged.fetch_add(1);
                    }
                }
                const double secs =
                    first ? std::chrono::duration<double>(Clock::now() - *first).count() : 0;
                rates[i] = secs > 0 ? static_cast<double>(TOTAL) / secs / 1e6 : 0;
            });
        }
        for (auto& t : threads) t.join();
        const double cpu = brain_cpu_seconds(kept.keeper_pid()) - cpu_before;
        state.counters["min_MBps"] = *std::min_element(rates.begin(), rates.end());
        double sum = 0;
        for (double r : rates) sum += r;
        state.counters["mean_MBps"] = sum / static_cast<double>(clients);
        state.counters["cpu_s_per_GiB"] =
            cpu / (static_cast<double>(TOTAL * clients) / static_cast<double>(1ull << 30));
        state.counters["lagged"] = static_cast<double>(lagged.load());
    }
}
BENCHMARK(BM_FanOut)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
