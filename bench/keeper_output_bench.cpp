// A pane's output on its way to the brain: a flooding program read through
// the ring and the outbox by a brain that reads as fast as it can, beside
// the ceiling of the same program read straight from a pseudo-terminal
// master; the keystroke round trip from Input to its echo; and the memory
// an idle pane costs.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "brisel_mux/keeper/brain_link/records.hpp"
#include "mux_proto/frame.hpp"
#include "os/process.hpp"
#include "os/pty.hpp"

namespace {

namespace kp = mux_proto::kp;
namespace keeper = brisel_mux::keeper;
namespace os = brisel_mux::os;

constexpr uint64_t FLOOD = 32u << 20;

std::vector<std::string> flood_argv() {
    return {"head", "-c", std::to_string(FLOOD), "/dev/zero"};
}

// A keeper with one attached brain whose records a thread reads and hands
// to `on_record` until the connection ends.
struct Bench {
    explicit Bench(std::function<void(const kp::Record&)> on_record) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        conn = std::make_shared<os::pipe::PipeConn>(
            std::move(*os::pipe::PipeConn::adopt(os::Fd(fds[1]))));
        brain = std::make_shared<os::pipe::PipeConn>(
            std::move(*os::pipe::PipeConn::adopt(os::Fd(fds[0]))));
        auto [slot, rx] = keeper::outbox::make_slot(1, kp::HIGHEST_VERSION, conn);
        auto queued = slot.queued;
        (void)box->attach(std::move(slot));
        writer.emplace(std::move(*keeper::outbox::start_writer(
            1, kp::Welcome{kp::HIGHEST_VERSION, "bench", "boot", {}, ""}, std::move(rx), queued,
            conn)));
        keeper::records::Config config;
        config.start.instance = "bench";
        dispatcher = std::make_shared<keeper::records::Dispatcher>(box, std::move(config));
        reader = std::thread([this, on_record = std::move(on_record)] {
            for (;;) {
                auto frame = mux_proto::read_frame(*brain, mux_proto::mw::MAX_PAYLOAD);
                if (!frame || !*frame) return;
                auto record = kp::Record::from_frame(**frame);
                if (record && *record) on_record(**record);
            }
        });
    }
    ~Bench() {
        for (const auto& pane : dispatcher->panes()) {
            (void)os::job::terminate(os::job::Job::of_session(static_cast<pid_t>(pane->pid())));
        }
        box->detach(1);
        writer->join();
        conn.reset();
        brain->cancel();
        reader.join();
    }

    std::shared_ptr<keeper::outbox::Outbox> box = std::make_shared<keeper::outbox::Outbox>();
    std::shared_ptr<os::pipe::PipeConn> conn, brain;
    std::optional<os::thread::NamedThread> writer;
    std::shared_ptr<keeper::records::Dispatcher> dispatcher;
    std::thread reader;
};

kp::Spawn spawn_of(uint64_t pane, std::vector<std::string> argv) {
    kp::Spawn s;
    s.pane = pane;
    s.argv = std::move(argv);
    s.cols = 80;
    s.rows = 24;
    return s;
}

void BM_RawPtyCeiling(benchmark::State& state) {
    std::vector<uint8_t> buf(65536);
    for (auto _ : state) {
        auto pty = os::pty::Pty::open(80, 24);
        os::process::Spawn req;
        req.argv = flood_argv();
        req.pseudoconsole = &*pty;
        auto child = os::process::spawn(req);
        pty->close_slave();
        uint64_t total = 0;
        for (;;) {
            const ssize_t n = ::read(pty->master(), buf.data(), buf.size());
            if (n <= 0) break;
            total += static_cast<uint64_t>(n);
        }
        child->wait(std::nullopt);
        if (total != FLOOD) state.SkipWithError("the pseudo-terminal lost output");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FLOOD));
}

void BM_PaneOutputToBrain(benchmark::State& state) {
    uint64_t pane = 0;
    for (auto _ : state) {
        std::mutex mu;
        std::condition_variable cv;
        uint64_t bytes = 0;
        bool exited = false;
        Bench bench([&](const kp::Record& r) {
            std::lock_guard lock(mu);
            if (const auto* o = r.get<kp::Output>()) bytes += o->bytes.size();
            if (r.get<kp::Exited>()) exited = true;
            cv.notify_all();
        });
        (void)bench.dispatcher->handle(1, spawn_of(++pane, flood_argv()));
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return exited; });
        if (bytes != FLOOD) state.SkipWithError("output was lost on its way to the brain");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FLOOD));
}

// Input typed into `cat` comes back as the terminal's echo.
void BM_KeystrokeRoundTrip(benchmark::State& state) {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t echoed = 0;
    Bench bench([&](const kp::Record& r) {
        if (const auto* o = r.get<kp::Output>()) {
            std::lock_guard lock(mu);
            echoed += o->bytes.size();
            cv.notify_all();
        }
    });
    (void)bench.dispatcher->handle(1, spawn_of(1, {"cat"}));
    bench.dispatcher->wait_for_starts(std::chrono::seconds(10));
    std::vector<double> micros;
    uint64_t seq = 0;
    for (auto _ : state) {
        uint64_t before;
        {
            std::lock_guard lock(mu);
            before = echoed;
        }
        const auto t0 = std::chrono::steady_clock::now();
        (void)bench.dispatcher->handle(1, kp::Input{1, 1, ++seq, base::Bytes{'x'}});
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return echoed > before; });
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

void BM_IdlePaneMemory(benchmark::State& state) {
    constexpr uint64_t PANES = 100;
    for (auto _ : state) {
        Bench bench([](const kp::Record&) {});
        const auto before = os::process::memory(::getpid());
        for (uint64_t id = 1; id <= PANES; ++id) {
            (void)bench.dispatcher->handle(1, spawn_of(id, {"cat"}));
        }
        bench.dispatcher->wait_for_starts(std::chrono::seconds(30));
        const auto after = os::process::memory(::getpid());
        if (before && after) {
            state.counters["bytes_per_pane"] =
                double(after->private_bytes -
                       std::min(after->private_bytes, before->private_bytes)) /
                double(PANES);
        }
    }
}

}  // namespace

BENCHMARK(BM_RawPtyCeiling)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaneOutputToBrain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeystrokeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_IdlePaneMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
