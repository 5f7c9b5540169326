// Brain-keeper Output records of 64 KiB, the keeper's largest and most
// frequent: encoding to a frame, and decoding a frame's payload back.
#include <benchmark/benchmark.h>

#include "mux_proto/kp.hpp"

namespace {

using namespace mux_proto;

kp::Record chunk() {
    return kp::Output{7, 1 << 20, 42, kp::OUTPUT_DRAINED, Bytes(kp::MAX_CHUNK, 0x5A)};
}

void BM_EncodeOutput(benchmark::State& state) {
    const kp::Record r = chunk();
    for (auto _ : state) {
        Bytes frame = r.to_frame();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kp::MAX_CHUNK));
}

void BM_DecodeOutput(benchmark::State& state) {
    const Bytes payload = chunk().payload();
    for (auto _ : state) {
        auto r = kp::Record::decode(kp::Output::KIND, payload);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kp::MAX_CHUNK));
}

}  // namespace

BENCHMARK(BM_EncodeOutput);
BENCHMARK(BM_DecodeOutput);
BENCHMARK_MAIN();
