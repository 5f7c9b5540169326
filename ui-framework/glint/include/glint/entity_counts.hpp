// The shared count record of one entity map, and entity ids.
//
// Every handle of an entity points at its map's `EntityCounts`. The record has
// two reference counts of its own: the map holds the one lasting strong
// reference and counted operations take a temporary one; every handle holds a
// weak reference. The slot table and the queue of dropped ids live while a
// strong reference does; the record's memory lives while any reference does,
// so handles can still be copied and destroyed after their map is gone.
//
// Slots: one per entity index. In an occupied slot `counter` is the number of
// strong handles (changed atomically, under at least a shared lock); in a
// vacant one it links to the next vacant slot. Slot 0 is never issued.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "glint/export.hpp"
#include "glint/fatal.hpp"
#include "glint/rw_lock.hpp"

namespace glint {

// The key of an entity: slot index and version. The version is odd while the
// id is live; release and reuse each raise it by one, so a released id never
// matches again.
struct EntityId {
    uint32_t index = 0;
    uint32_t version = 0;

    // Version in the high half, index in the low half; never zero for an
    // issued id.
    constexpr uint64_t as_non_zero_u64() const {
        return (static_cast<uint64_t>(version) << 32) | index;
    }

    friend constexpr bool operator==(EntityId, EntityId) = default;
    friend constexpr auto operator<=>(EntityId, EntityId) = default;
};

// Display: the 64-bit form in decimal.
GLINT_EXPORT std::string to_string(EntityId id);
// Debug: "EntityId(<index>v<version>)".
GLINT_EXPORT std::string to_debug_string(EntityId id);

class EntityCounts {
public:
    // A fresh record: one never-issued slot at index 0, version 0; the
    // caller owns its one strong reference.
    static EntityCounts* create();

    EntityCounts(const EntityCounts&) = delete;
    EntityCounts& operator=(const EntityCounts&) = delete;

    // Record references. `try_acquire_strong` fails once the map has let go.
    bool try_acquire_strong();
    void release_strong();
    // Inline: weak handles are copied and destroyed by plug-ins too, which
    // link only the exported operations.
    void acquire_weak() {
        if (weak_.fetch_add(1, std::memory_order_relaxed) == std::numeric_limits<int64_t>::max()) {
            fatal("entity count record: weak count overflow");
        }
    }
    void release_weak() {
        if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // Counted operations of handles (any thread). Each expects the caller to
    // hold a strong reference for its length.
    void copy_count(EntityId id);
    // True when this call dropped the entity's last strong handle and queued
    // its id.
    bool drop_count(EntityId id);
    bool try_upgrade(EntityId id);
    bool is_upgradable(EntityId id);

    // Map-side operations (UI thread).
    EntityId reserve();
    UpgradableRwLock& lock() { return lock_; }
    // Whether any id is queued, without the lock: a drop racing with this
    // check is taken by the next drain, as if it had come after it.
    bool has_dropped() const { return dropped_pending_.load(std::memory_order_acquire); }
    // Under the write lock: takes the queue of dropped ids out.
    std::vector<EntityId> take_dropped_locked();
    // Under the write lock: vacates a queued id's slot.
    void vacate_locked(EntityId id);

    // For tests and diagnostics; takes the shared lock.
    uint64_t count_of(EntityId id);
    uint32_t occupied();

private:
    struct Slot {
        std::atomic<uint64_t> counter{0};
        uint32_t version = 0;
    };

    EntityCounts();
    ~EntityCounts() = default;
    Slot* find_locked(EntityId id);
    void grow_locked();
    void destroy_contents();

    std::atomic<int64_t> strong_{1};
    // One weak reference held by all strong ones together, so the memory
    // outlives the contents for as long as either kind remains.
    std::atomic<int64_t> weak_{1};
    UpgradableRwLock lock_;
    Slot* slots_ = nullptr;
    uint32_t len_ = 0;
    uint32_t cap_ = 0;
    uint32_t free_head_ = 0;
    uint32_t occupied_ = 0;
    std::vector<EntityId> dropped_ids_;
    std::atomic<bool> dropped_pending_{false};  // mirrors !dropped_ids_.empty()
};

}  // namespace glint

template <>
struct std::hash<glint::EntityId> {
    size_t operator()(glint::EntityId id) const noexcept {
        return std::hash<uint64_t>()(id.as_non_zero_u64());
    }
};
