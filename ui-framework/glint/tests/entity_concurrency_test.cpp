// Handles copied, dropped and upgraded on many threads while the owning
// thread creates, drops and drains entities. Run under AddressSanitizer in
// CI and under ThreadSanitizer with BRISEL_GLINT_TSAN.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "glint/entity_map.hpp"

namespace {

using glint::AnyEntity;
using glint::AnyWeakEntity;
using glint::Entity;
using glint::EntityMap;

constexpr int kWorkers = 16;
constexpr int kEntities = 3000;
constexpr int kSlots = 64;

// Per entity: released by the drain (once only), and the number of drains
// that handed it over.
struct Ledger {
    std::atomic<bool> released[kEntities] = {};
    std::atomic<int> drained[kEntities] = {};
    std::atomic<int> live_values{0};
};

struct Tracked {
    int serial;
    Ledger* ledger;
    Tracked(int s, Ledger* l) : serial(s), ledger(l) { ledger->live_values.fetch_add(1); }
    Tracked(Tracked&& other) noexcept
        : serial(other.serial), ledger(std::exchange(other.ledger, nullptr)) {}
    ~Tracked() {
        if (!ledger) return;
        ledger->released[serial].store(true);
        ledger->live_values.fetch_sub(1);
    }
};

// What the owning thread shares with the workers: a strong handle (maybe
// none) and a weak one, with the serial of their entity.
struct Shared {
    std::mutex mu;
    std::optional<AnyEntity> strong;
    AnyWeakEntity weak;
    int serial = -1;
};

TEST(EntityConcurrencyTest, HandlesOnManyThreadsNeverOutliveOrLeakTheirEntity) {
    auto ledger = std::make_unique<Ledger>();
    EntityMap map;
    std::vector<Shared> slots(kSlots);
    std::atomic<bool> stop{false};
    std::atomic<bool> fault{false};

    // A strong handle held means the value has not been released.
    auto check_alive = [&](int serial) {
        if (ledger->released[serial].load()) fault = true;
    };

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 rng(1000 + w);
            std::vector<std::pair<AnyEntity, int>> held;
            while (!stop.load(std::memory_order_relaxed)) {
                Shared& slot = slots[rng() % kSlots];
                std::optional<AnyEntity> strong;
                AnyWeakEntity weak;
                int serial;
                {
                    std::lock_guard lock(slot.mu);
                    serial = slot.serial;
                    if (serial < 0) continue;
                    if (slot.strong) strong = *slot.strong;
                    weak = slot.weak;
                }
                if (strong) {
                    check_alive(serial);
                    AnyEntity copy = *strong;
                    AnyWeakEntity down = copy.downgrade();
                    if (held.size() < 8) held.emplace_back(std::move(copy), serial);
                }
                if (auto up = weak.upgrade()) {
                    check_alive(serial);
                    if (rng() % 4 == 0 && held.size() < 8)
                        held.emplace_back(std::move(*up), serial);
                }
                (void)weak.is_upgradable();
                if (!held.empty() && rng() % 3 == 0) {
                    check_alive(held.back().second);
                    held.pop_back();
                }
            }
            for (auto& [handle, serial] : held) check_alive(serial);
        });
    }

    std::mt19937 rng(7);
    int drained_total = 0;
    auto drain = [&] {
        for (auto& [id, value] : map.drain_dropped()) {
            int serial = value->downcast<Tracked>()->serial;
            ledger->drained[serial].fetch_add(1);
            ++drained_total;
        }
    };
    for (int serial = 0; serial < kEntities; ++serial) {
        Entity<Tracked> entity = map.insert(map.reserve<Tracked>(), Tracked(serial, ledger.get()));
        Shared& slot = slots[rng() % kSlots];
        std::optional<AnyEntity> replaced;
        {
            std::lock_guard lock(slot.mu);
            replaced = std::move(slot.strong);
            slot.weak = entity.as_any().downgrade();
            slot.strong = std::move(entity).into_any();
            slot.serial = serial;
        }
        replaced.reset();
        // Drop some shared strong handles early, leaving only the weak one.
        if (rng() % 5 == 0) {
            Shared& other = slots[rng() % kSlots];
            std::optional<AnyEntity> dropped;
            {
                std::lock_guard lock(other.mu);
                dropped = std::move(other.strong);
                other.strong.reset();
            }
        }
        if (serial % 16 == 0) drain();
    }
    stop = true;
    for (auto& worker : workers) worker.join();
    for (Shared& slot : slots) {
        slot.strong.reset();
        slot.weak = AnyWeakEntity();
    }
    drain();

    EXPECT_FALSE(fault.load()) << "a value was released while a strong handle lived";
    EXPECT_EQ(drained_total, kEntities);
    for (int serial = 0; serial < kEntities; ++serial) {
        ASSERT_EQ(ledger->drained[serial].load(), 1) << "entity " << serial;
    }
    EXPECT_EQ(ledger->live_values.load(), 0);
    EXPECT_EQ(map.counts().occupied(), 0u);
}

}  // namespace
