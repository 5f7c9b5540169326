// The time a keeper hand-off keeps the panes frozen: freezing every pane,
// describing it for the successor and sending the Manifest and every pane's
// record with its descriptors, until a successor reading as fast as it can
// has every frame. Panes run `cat` after writing 0 or 1 MiB into their ring.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include <benchmark/benchmark.h>

#include "brisel_mux/keeper/handoff/hand.hpp"
#include "os/job.hpp"

namespace {

namespace kh = mux_proto::kh;
namespace kp = mux_proto::kp;
namespace keeper = brisel_mux::keeper;
namespace handoff = brisel_mux::keeper::handoff;
namespace os = brisel_mux::os;

// A keeper holding `count` panes, each with `fill` bytes of output.
struct Panes {
    Panes(size_t count, size_t fill) {
        keeper::records::Config config;
        config.start.instance = "bench";
        dispatcher = std::make_shared<keeper::records::Dispatcher>(
            std::make_shared<keeper::outbox::Outbox>(), std::move(config));
        const std::string script =
            fill == 0 ? "exec cat" : "head -c " + std::to_string(fill) + " /dev/zero; exec cat";
        for (size_t i = 1; i <= count; ++i) {
            kp::Spawn spawn;
            spawn.pane = i;
            spawn.argv = {"/bin/sh", "-c", script};
            spawn.cols = 80;
            spawn.rows = 24;
            spawn.console = kp::Console::Unix;
            (void)dispatcher->handle(1, spawn);
        }
        (void)dispatcher->wait_for_starts(base::Millis(20000));
        for (const auto& pane : dispatcher->panes()) {
            for (int tries = 0; tries < 2000 && pane->core().state()->ring.end() < fill; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    ~Panes() {
        for (const auto& pane : dispatcher->panes()) {
            (void)os::job::terminate(os::job::Job::of_session(static_cast<pid_t>(pane->pid())));
        }
    }
    std::shared_ptr<keeper::records::Dispatcher> dispatcher;
};

// The successor's end: reads frames and counts them.
struct Successor {
    Successor() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        ours = std::make_shared<os::pipe::PipeConn>(
            std::move(*os::pipe::PipeConn::adopt(os::Fd(fds[0]))));
        auto theirs = std::make_shared<os::pipe::PipeConn>(
            std::move(*os::pipe::PipeConn::adopt(os::Fd(fds[1]))));
        reader = std::thread([this, theirs] {
            handoff::KhLink link(theirs);
            for (;;) {
                auto got = link.read_record();
                if (!got || !*got) return;
                {
                    std::lock_guard lock(mu);
                    ++frames;
                }
                cv.notify_all();
            }
        });
    }
    ~Successor() {
        ::shutdown(ours->fd(), SHUT_RDWR);
        reader.join();
    }
    void wait_for(size_t total) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return frames >= total; });
    }

    std::shared_ptr<os::pipe::PipeConn> ours;
    std::thread reader;
    std::mutex mu;
    std::condition_variable cv;
    size_t frames = 0;
};

void BM_FrozenTime(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const size_t fill = static_cast<size_t>(state.range(1));
    Panes panes(count, fill);
    Successor successor;
    handoff::KhLink link(successor.ours);
    const base::Bytes nonce(kh::NONCE_LEN, 1);
    const auto console = keeper::pane::Pane::console_id();
    size_t sent = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        kh::HandingSide machine(nonce, 1, console);
        (void)machine.greet(kh::Hello{nonce, 1, "bench", 1, 1, console});
        std::vector<std::shared_ptr<keeper::pane::Pane>> frozen;
        for (const auto& pane : panes.dispatcher->panes()) {
            (void)pane->freeze();
            frozen.push_back(pane);
        }
        handoff::FdBatch fds;
        auto wrote = handoff::send_state(link, machine, kh::Manifest{}, fds, frozen);
        if (!wrote) {
            state.SkipWithError(wrote.error().message().c_str());
            break;
        }
        bytes += *wrote;
        sent += frozen.size() + 1;
        successor.wait_for(sent);
        state.PauseTiming();
        for (const auto& pane : frozen) pane->thaw();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FrozenTime)
    ->ArgsProduct({{1, 16, 64}, {0, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
