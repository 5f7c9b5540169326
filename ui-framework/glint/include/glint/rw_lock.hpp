// A small reader-writer lock with an upgradable read mode.
//
// Plain readers share it; one upgradable reader at a time may hold it beside
// them and later turn into the writer once the plain readers have left. A
// waiting writer keeps new readers out, so a stream of readers on other
// threads cannot starve it. The sections it guards are a few instructions
// and never run user code, so waiting spins and then yields.
#pragma once

#include <atomic>
#include <cstdint>

namespace glint {

class UpgradableRwLock {
public:
    UpgradableRwLock() = default;
    UpgradableRwLock(const UpgradableRwLock&) = delete;
    UpgradableRwLock& operator=(const UpgradableRwLock&) = delete;

    void lock_shared() {
        uint64_t s = state_.load(std::memory_order_relaxed);
        for (unsigned spins = 0;; ++spins) {
            if ((s & (kWriter | kPending)) == 0 &&
                state_.compare_exchange_weak(s, s + kReader, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            if (s & (kWriter | kPending)) {
                backoff(spins);
                s = state_.load(std::memory_order_relaxed);
            }
        }
    }
    void unlock_shared() { state_.fetch_sub(kReader, std::memory_order_release); }

    void lock_upgradable() {
        uint64_t s = state_.load(std::memory_order_relaxed);
        for (unsigned spins = 0;; ++spins) {
            if ((s & (kWriter | kUpgradable | kPending)) == 0 &&
                state_.compare_exchange_weak(s, s | kUpgradable, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            if (s & (kWriter | kUpgradable | kPending)) {
                backoff(spins);
                s = state_.load(std::memory_order_relaxed);
            }
        }
    }
    void unlock_upgradable() { state_.fetch_and(~kUpgradable, std::memory_order_release); }

    // Turns the caller's upgradable hold into the write lock once the plain
    // readers have left; new readers are kept out meanwhile.
    void upgrade() {
        state_.fetch_or(kPending, std::memory_order_relaxed);
        uint64_t s = state_.load(std::memory_order_relaxed);
        for (unsigned spins = 0;; ++spins) {
            if (s < kReader && state_.compare_exchange_weak(
                                   s, (s & ~(kUpgradable | kPending)) | kWriter,
                                   std::memory_order_acquire, std::memory_order_relaxed)) {
                return;
            }
            if (s >= kReader) {
                backoff(spins);
                s = state_.load(std::memory_order_relaxed);
            }
        }
    }

    void lock() {
        uint64_t s = state_.load(std::memory_order_relaxed);
        for (unsigned spins = 0;; ++spins) {
            if ((s & ~kPending) == 0) {
                if (state_.compare_exchange_weak(s, kWriter, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                    return;
                }
                continue;
            }
            if ((s & kPending) == 0) state_.fetch_or(kPending, std::memory_order_relaxed);
            backoff(spins);
            s = state_.load(std::memory_order_relaxed);
        }
    }
    // A writer still waiting sets its mark again on its next turn.
    void unlock() { state_.fetch_and(~(kWriter | kPending), std::memory_order_release); }

private:
    static constexpr uint64_t kWriter = 1;
    static constexpr uint64_t kUpgradable = 2;
    static constexpr uint64_t kPending = 4;
    static constexpr uint64_t kReader = 8;

    static void backoff(unsigned spins);

    std::atomic<uint64_t> state_{0};
};

}  // namespace glint
