// The UI framework core's hottest paths: entity handles copied and dropped
// on one thread and on many, weak upgrades, and a pass over a subscriber set.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "glint/app.hpp"
#include "glint/entity_map.hpp"
#include "glint/subscription.hpp"

namespace {

struct Value {
    int n = 0;
};

// One map and a handle per benchmark thread, made once before any thread
// starts its loop.
struct Entities {
    glint::EntityMap map;
    std::vector<glint::AnyEntity> handles;
    Entities() {
        for (int i = 0; i < 64; ++i) {
            handles.push_back(map.insert(map.reserve<Value>(), Value{i}).into_any());
        }
    }
};

Entities& entities() {
    static Entities* shared = new Entities();
    return *shared;
}

void BM_AnyEntityCopyDrop(benchmark::State& state) {
    const glint::AnyEntity& handle = entities().handles[state.thread_index()];
    for (auto _ : state) {
        glint::AnyEntity copy = handle;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnyEntityCopyDrop)->Threads(1)->Threads(16)->UseRealTime();

void BM_AnyEntityCopyDropShared(benchmark::State& state) {
    const glint::AnyEntity& handle = entities().handles[0];
    for (auto _ : state) {
        glint::AnyEntity copy = handle;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnyEntityCopyDropShared)->Threads(16)->UseRealTime();

void BM_Upgrade(benchmark::State& state) {
    glint::AnyWeakEntity weak = entities().handles[0].downgrade();
    for (auto _ : state) {
        auto strong = weak.upgrade();
        benchmark::DoNotOptimize(strong);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Upgrade);

void BM_Retain(benchmark::State& state) {
    using Cb = glint::Callback<bool(int&)>;
    glint::SubscriberTable<int, Cb> table;
    std::vector<glint::Subscription> subscriptions;
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto [subscription, activation] = table.insert(1, Cb([](int& hits) {
                                                           ++hits;
                                                           return true;
                                                       }));
        activation();
        subscriptions.push_back(std::move(subscription));
    }
    int hits = 0;
    for (auto _ : state) {
        table.retain(1, [&](Cb& cb) { return cb(hits); });
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Retain)->Arg(1)->Arg(10)->Arg(1000);

// One update notifying 1,000 entities, each with one observer, and the flush
// that runs them.
void BM_NotifyAndFlush(benchmark::State& state) {
    glint::Application application = glint::Application::headless();
    auto app = application.cell().borrow_mut();
    std::vector<glint::Entity<Value>> entities;
    std::vector<glint::Subscription> subscriptions;
    int observed = 0;
    for (int i = 0; i < 1000; ++i) {
        entities.push_back(
            app->new_entity<Value>([i](glint::Context<Value>&) { return Value{i}; }));
        subscriptions.push_back(
            app->observe(entities.back(), [&](glint::Entity<Value>, glint::App&) { ++observed; }));
    }
    app->update([](glint::App&) {});  // activates the observers
    for (auto _ : state) {
        app->update([&](glint::App& cx) {
            for (const auto& entity : entities) cx.notify(entity.entity_id());
        });
    }
    benchmark::DoNotOptimize(observed);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_NotifyAndFlush)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
