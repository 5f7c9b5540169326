#include "glint/entity_counts.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "glint/fatal.hpp"

namespace glint {

namespace {

constexpr uint32_t kMaxSlots = std::numeric_limits<uint32_t>::max();
constexpr char kOverReleaseAssert[] = "assertion failed: Detected over-release of a entity.";

// Upgradable hold on the lock, released unless turned into the write lock.
class UpgradableGuard {
public:
    explicit UpgradableGuard(UpgradableRwLock& lock) : lock_(lock) { lock_.lock_upgradable(); }
    ~UpgradableGuard() {
        if (writing_) {
            lock_.unlock();
        } else {
            lock_.unlock_upgradable();
        }
    }
    void upgrade() {
        lock_.upgrade();
        writing_ = true;
    }

private:
    UpgradableRwLock& lock_;
    bool writing_ = false;
};

}  // namespace

std::string to_string(EntityId id) {
    return fmt::format("{}", id.as_non_zero_u64());
}

std::string to_debug_string(EntityId id) {
    return fmt::format("EntityId({}v{})", id.index, id.version);
}

EntityCounts* EntityCounts::create() {
    return new EntityCounts();
}

EntityCounts::EntityCounts() {
    grow_locked();
    slots_[0].counter.store(0, std::memory_order_relaxed);
    slots_[0].version = 0;
    len_ = 1;
    free_head_ = 1;
}

bool EntityCounts::try_acquire_strong() {
    int64_t n = strong_.load(std::memory_order_relaxed);
    do {
        if (n == 0) return false;
        if (n == std::numeric_limits<int64_t>::max())
            fatal("entity count record: strong count overflow");
    } while (!strong_.compare_exchange_weak(n, n + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed));
    return true;
}

void EntityCounts::release_strong() {
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        destroy_contents();
        release_weak();
    }
}

void EntityCounts::destroy_contents() {
    // Nobody else holds a strong reference, so nobody is inside the lock.
    delete[] slots_;
    slots_ = nullptr;
    len_ = cap_ = free_head_ = occupied_ = 0;
    std::vector<EntityId>().swap(dropped_ids_);
}

EntityCounts::Slot* EntityCounts::find_locked(EntityId id) {
    if (id.index >= len_) return nullptr;
    Slot* slot = &slots_[id.index];
    if (slot->version != id.version) return nullptr;
    return slot;
}

void EntityCounts::grow_locked() {
    uint32_t cap = cap_ == 0 ? 16 : (cap_ > kMaxSlots / 2 ? kMaxSlots : cap_ * 2);
    Slot* fresh = new Slot[cap];
    for (uint32_t i = 0; i < len_; ++i) {
        fresh[i].counter.store(slots_[i].counter.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
        fresh[i].version = slots_[i].version;
    }
    delete[] slots_;
    slots_ = fresh;
    cap_ = cap;
}

void EntityCounts::copy_count(EntityId id) {
    std::shared_lock guard(lock_);
    Slot* slot = find_locked(id);
    if (!slot) fatal("detected over-release of a entity");
    if (slot->counter.fetch_add(1, std::memory_order_relaxed) == 0) fatal(kOverReleaseAssert);
}

bool EntityCounts::drop_count(EntityId id) {
    UpgradableGuard guard(lock_);
    Slot* slot = find_locked(id);
    if (!slot) fatal("detected over-release of a handle.");
    uint64_t previous = slot->counter.fetch_sub(1, std::memory_order_acq_rel);
    if (previous == 0) fatal(kOverReleaseAssert);
    if (previous != 1) return false;
    guard.upgrade();
    dropped_ids_.push_back(id);
    dropped_pending_.store(true, std::memory_order_release);
    return true;
}

bool EntityCounts::try_upgrade(EntityId id) {
    std::shared_lock guard(lock_);
    Slot* slot = find_locked(id);
    if (!slot) return false;
    uint64_t n = slot->counter.load(std::memory_order_relaxed);
    do {
        if (n == 0) return false;
    } while (!slot->counter.compare_exchange_weak(n, n + 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed));
    return true;
}

bool EntityCounts::is_upgradable(EntityId id) {
    std::shared_lock guard(lock_);
    Slot* slot = find_locked(id);
    return slot && slot->counter.load(std::memory_order_acquire) != 0;
}

EntityId EntityCounts::reserve() {
    std::unique_lock guard(lock_);
    EntityId id;
    if (free_head_ < len_) {
        Slot& slot = slots_[free_head_];
        id.index = free_head_;
        free_head_ = static_cast<uint32_t>(slot.counter.load(std::memory_order_relaxed));
        slot.counter.store(1, std::memory_order_relaxed);
        slot.version |= 1;
        id.version = slot.version;
    } else {
        if (len_ == kMaxSlots) fatal("entity count record: no more than 4294967295 slots");
        if (len_ == cap_) grow_locked();
        Slot& slot = slots_[len_];
        slot.counter.store(1, std::memory_order_relaxed);
        slot.version = 1;
        id = EntityId{len_, 1};
        ++len_;
        free_head_ = len_;
    }
    ++occupied_;
    return id;
}

std::vector<EntityId> EntityCounts::take_dropped_locked() {
    dropped_pending_.store(false, std::memory_order_relaxed);
    return std::exchange(dropped_ids_, {});
}

void EntityCounts::vacate_locked(EntityId id) {
    Slot* slot = find_locked(id);
    if (!slot) fatal(fmt::format("dropped {} has no counter slot", to_debug_string(id)));
    slot->counter.store(free_head_, std::memory_order_relaxed);
    slot->version += 1;
    free_head_ = id.index;
    --occupied_;
}

uint64_t EntityCounts::count_of(EntityId id) {
    std::shared_lock guard(lock_);
    Slot* slot = find_locked(id);
    return slot ? slot->counter.load(std::memory_order_relaxed) : 0;
}

uint32_t EntityCounts::occupied() {
    std::shared_lock guard(lock_);
    return occupied_;
}

}  // namespace glint
