// Throughput of the client-brain record codec on full 16 KiB DATA records,
// the pieces a brain cuts a pane's output into.
#include <benchmark/benchmark.h>

#include "mux_proto/mw.hpp"

namespace {

using mux_proto::mw::Record;

Record data_record() {
    return mux_proto::mw::rec::Data{1u << 20, 4096, mux_proto::mw::data_flags::WRITE_DONE,
                                    base::Bytes(mux_proto::mw::MAX_CHUNK, 0x5A)};
}

void BM_EncodeData(benchmark::State& state) {
    const Record r = data_record();
    for (auto _ : state) {
        auto frame = r.to_frame(7);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mux_proto::mw::MAX_CHUNK));
}

void BM_DecodeData(benchmark::State& state) {
    const base::Bytes payload = data_record().payload();
    for (auto _ : state) {
        auto r = Record::decode(mux_proto::mw::kind::DATA, payload);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mux_proto::mw::MAX_CHUNK));
}

// Reading frames off a buffer of 64 DATA records and decoding each, as a
// client's reader thread does.
void BM_ReadAndDecodeData(benchmark::State& state) {
    base::Bytes wire;
    const base::Bytes payload = data_record().payload();
    for (int i = 0; i < 64; ++i) {
        mux_proto::encode_frame_into(wire, 7, mux_proto::mw::kind::DATA, payload);
    }
    for (auto _ : state) {
        base::SliceSource src(wire);
        while (auto f = mux_proto::read_frame(src, mux_proto::mw::MAX_PAYLOAD)) {
            if (!*f) break;
            auto r = Record::from_frame(**f);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * int64_t(mux_proto::mw::MAX_CHUNK));
}

}  // namespace

BENCHMARK(BM_EncodeData);
BENCHMARK(BM_DecodeData);
BENCHMARK(BM_ReadAndDecodeData);
BENCHMARK_MAIN();
