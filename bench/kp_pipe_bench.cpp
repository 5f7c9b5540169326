// The brain's keeper pipe under many senders: 1 KiB records sent from 8
// threads at once through one KpPipe to a socket whose other end a reader
// drains. Reports records a second.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <thread>
#include <vector>

#include "brisel_mux/serve/run/kp_pipe.hpp"
#include "os/fd.hpp"

namespace {

namespace kp = mux_proto::kp;
using brisel_mux::serve::run::KpPipe;

constexpr int SENDERS = 8;
constexpr int EACH = 2000;  // records per sender per iteration

void BM_KpPipeSendFromEightThreads(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    auto brain = brisel_mux::os::pipe::PipeConn::adopt(brisel_mux::os::Fd(fds[0]));
    auto keeper = brisel_mux::os::pipe::PipeConn::adopt(brisel_mux::os::Fd(fds[1]));
    auto pipe = std::make_shared<KpPipe>(
        std::make_shared<brisel_mux::os::pipe::PipeConn>(std::move(*brain)));
    std::thread drain([&] {
        std::vector<uint8_t> buf(1 << 20);
        for (;;) {
            auto n = keeper->read(buf);
            if (!n || *n == 0) return;
        }
    });
    const kp::Record record = kp::Output{.pane = 1, .offset = 0, .bytes = base::Bytes(1024, 'x')};
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int t = 0; t < SENDERS; ++t) {
            senders.emplace_back([&] {
                for (int i = 0; i < EACH; ++i) pipe->send(record);
            });
        }
        for (auto& s : senders) s.join();
    }
    state.SetItemsProcessed(state.iterations() * SENDERS * EACH);
    pipe->connection()->cancel();
    keeper->cancel();
    drain.join();
}
BENCHMARK(BM_KpPipeSendFromEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
