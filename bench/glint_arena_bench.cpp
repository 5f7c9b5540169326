// The element arena against the general allocator: a frame's worth of
// 64-byte elements, and the clear that ends the frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "glint/arena.hpp"

namespace {

struct Element64 {
    std::array<uint64_t, 8> words{};
};
static_assert(sizeof(Element64) == 64);

// Large enough that pausing the timer around the clear (a clock read of
// its own) is small beside the allocations it brackets.
constexpr int kBatch = 10000;

void BM_ArenaAlloc64(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            auto element = glint::arena_alloc(Element64{});
            benchmark::DoNotOptimize(element);
        }
        state.PauseTiming();
        glint::ArenaClearNeeded{}.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ArenaAlloc64);

// The allocations together with the clear that frees them, beside new and
// delete which free as they go.
void BM_ArenaAllocAndClear64(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            auto element = glint::arena_alloc(Element64{});
            benchmark::DoNotOptimize(element);
        }
        glint::ArenaClearNeeded{}.clear();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ArenaAllocAndClear64);

// The same elements from new and delete, freed at the end of the batch as a
// frame would free them.
void BM_NewDelete64(benchmark::State& state) {
    std::vector<std::unique_ptr<Element64>> elements;
    elements.reserve(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            elements.push_back(std::make_unique<Element64>());
            benchmark::DoNotOptimize(elements.back().get());
        }
        elements.clear();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_NewDelete64);

// The clear at the end of a frame of 100,000 elements with destructors.
struct Counted {
    uint64_t* destroyed;
    ~Counted() { ++*destroyed; }
};

void BM_ArenaClear100k(benchmark::State& state) {
    uint64_t destroyed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 100000; ++i) (void)glint::arena_alloc(Counted{&destroyed});
        state.ResumeTiming();
        glint::ArenaClearNeeded{}.clear();
    }
    benchmark::DoNotOptimize(destroyed);
}
BENCHMARK(BM_ArenaClear100k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
