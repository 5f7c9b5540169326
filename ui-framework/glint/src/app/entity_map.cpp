#include "glint/entity_map.hpp"

#include <mutex>

namespace glint {

EntityMap::EntityMap() : counts_(EntityCounts::create()) {}

EntityMap::~EntityMap() {
    // Values may hold handles of other entities of this map; their drops
    // still count while the map's strong reference is held.
    std::vector<Entry> values = std::move(values_);
    values.clear();
    counts_->release_strong();
}

std::string EntityMap::double_access_message(std::string_view op, std::string_view type_name) {
    std::string message = "cannot ";
    message.append(op);
    message.push_back(' ');
    message.append(type_name);
    message.append(" while it is already being updated");
    return message;
}

AnyEntity EntityMap::reserve_any(TypeId type) {
    EntityId id = counts_->reserve();
    counts_->acquire_weak();
    return AnyEntity(id, counts_, type);
}

void EntityMap::mark_accessed(EntityId id) {
    accessed_.borrow_mut()->insert(id);
}

void EntityMap::insert_any(EntityId id, std::unique_ptr<AnyValue> value) {
    mark_accessed(id);
    if (values_.size() <= id.index) values_.resize(id.index + 1);
    Entry& entry = values_[id.index];
    std::unique_ptr<AnyValue> old = std::exchange(entry.value, std::move(value));
    entry.version = id.version;
    old.reset();
}

std::unique_ptr<AnyValue> EntityMap::take_value(EntityId id, std::string_view op,
                                                std::string_view type_name) {
    mark_accessed(id);
    if (id.index < values_.size()) {
        Entry& entry = values_[id.index];
        if (entry.value && entry.version == id.version) return std::move(entry.value);
    }
    fatal(double_access_message(op, type_name));
}

void EntityMap::put_value(EntityId id, std::unique_ptr<AnyValue> value) {
    if (values_.size() <= id.index) values_.resize(id.index + 1);
    Entry& entry = values_[id.index];
    std::unique_ptr<AnyValue> old = std::exchange(entry.value, std::move(value));
    entry.version = id.version;
    old.reset();
}

AnyValue* EntityMap::find_value(EntityId id) {
    mark_accessed(id);
    if (id.index >= values_.size()) return nullptr;
    Entry& entry = values_[id.index];
    if (!entry.value || entry.version != id.version) return nullptr;
    return entry.value.get();
}

void EntityMap::add_accessed(const AccessedSet& ids) {
    auto set = accessed_.borrow_mut();
    set->insert(ids.begin(), ids.end());
}

void EntityMap::reset_accessed() {
    accessed_.borrow_mut()->clear();
}

EntityMap::Dropped EntityMap::drain_dropped() {
    Dropped result;
    // The flush asks before every effect; most of the time nothing is queued.
    if (!counts_->has_dropped()) return result;
    std::unique_lock guard(counts_->lock());
    std::vector<EntityId> ids = counts_->take_dropped_locked();
    if (ids.empty()) return result;
    auto accessed = accessed_.borrow_mut();
    result.reserve(ids.size());
    for (EntityId id : ids) {
        counts_->vacate_locked(id);
        accessed->erase(id);
        if (id.index < values_.size()) {
            Entry& entry = values_[id.index];
            if (entry.value && entry.version == id.version) {
                result.emplace_back(id, std::move(entry.value));
            }
        }
    }
    return result;
}

}  // namespace glint
