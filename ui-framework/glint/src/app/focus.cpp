#include "glint/focus.hpp"

#include <limits>
#include <mutex>

#include "glint/fatal.hpp"

namespace glint {

FocusId FocusMap::insert() {
    std::unique_lock guard(lock_);
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        if (slots_.size() >= std::numeric_limits<uint32_t>::max()) fatal("the focus map is full");
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Record& record = slots_[index];
    ++record.version;  // now odd: occupied
    record.refs.store(1, std::memory_order_relaxed);
    record.tab_index = 0;
    record.tab_stop = false;
    return FocusId{index, record.version};
}

FocusMap::Record* FocusMap::find(FocusId id) {
    if (id.index >= slots_.size()) return nullptr;
    Record& record = slots_[id.index];
    return record.version == id.version && (record.version & 1) ? &record : nullptr;
}

const FocusMap::Record* FocusMap::find(FocusId id) const {
    return const_cast<FocusMap*>(this)->find(id);
}

void FocusMap::retain(FocusId id, int32_t* tab_index, bool* tab_stop) {
    std::shared_lock guard(lock_);
    Record* record = find(id);
    if (!record) fatal("focus handle copied after its record was released");
    uint32_t refs = record->refs.load(std::memory_order_relaxed);
    do {
        if (refs == 0 || refs == std::numeric_limits<uint32_t>::max()) {
            fatal("focus handle copied after its last handle was dropped");
        }
    } while (!record->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed));
    *tab_index = record->tab_index;
    *tab_stop = record->tab_stop;
}

void FocusMap::release(FocusId id) {
    std::shared_lock guard(lock_);
    Record* record = find(id);
    if (!record) fatal("focus handle dropped after its record was released");
    if (record->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        dropped_.fetch_add(1, std::memory_order_release);
    }
}

bool FocusMap::is_alive(FocusId id) const {
    std::shared_lock guard(lock_);
    const Record* record = find(id);
    return record && record->refs.load(std::memory_order_acquire) > 0;
}

void FocusMap::release_dropped(const std::function<void(FocusId)>& blur) {
    if (dropped_.load(std::memory_order_acquire) == 0) return;
    std::unique_lock guard(lock_);
    for (uint32_t index = 0; index < slots_.size(); ++index) {
        Record& record = slots_[index];
        if (!(record.version & 1) || record.refs.load(std::memory_order_acquire) != 0) continue;
        blur(FocusId{index, record.version});
        ++record.version;  // even: free, and old ids no longer match
        free_.push_back(index);
        dropped_.fetch_sub(1, std::memory_order_relaxed);
    }
}

size_t FocusMap::live_count() const {
    std::shared_lock guard(lock_);
    return slots_.size() - free_.size();
}

FocusHandle::FocusHandle(const FocusHandle& other) : id_(other.id_), handles_(other.handles_) {
    handles_->retain(id_, &tab_index_, &tab_stop_);
}

FocusHandle::~FocusHandle() {
    if (handles_) handles_->release(id_);
}

}  // namespace glint
