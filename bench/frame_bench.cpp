// Frame encode and decode throughput for the two common record sizes: 16 KiB
// client DATA and 64 KiB keeper Output.
#include <benchmark/benchmark.h>

#include "mux_proto/frame.hpp"

namespace {

void BM_EncodeFrame(benchmark::State& state) {
    const base::Bytes payload(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        auto f = mux_proto::encode_frame(3, 0x02, payload);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_DecodeFrames(benchmark::State& state) {
    const base::Bytes payload(static_cast<size_t>(state.range(0)), 0x5A);
    base::Bytes wire;
    for (int i = 0; i < 64; ++i) mux_proto::encode_frame_into(wire, 3, 0x02, payload);
    for (auto _ : state) {
        base::SliceSource src(wire);
        while (auto f = mux_proto::read_frame(src, mux_proto::mw::MAX_PAYLOAD)) {
            if (!*f) break;
            benchmark::DoNotOptimize((*f)->payload.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * state.range(0));
}

}  // namespace

BENCHMARK(BM_EncodeFrame)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_DecodeFrames)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK_MAIN();
