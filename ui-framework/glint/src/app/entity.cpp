#include "glint/entity.hpp"

#include <fmt/format.h>

namespace glint {

AnyEntity::AnyEntity(const AnyEntity& other)
    : id_(other.id_), counts_(other.counts_), type_(other.type_) {
    if (!counts_) return;
    if (counts_->try_acquire_strong()) {
        counts_->copy_count(id_);
        counts_->release_strong();
    }
    counts_->acquire_weak();
}

AnyEntity::~AnyEntity() {
    if (!counts_) return;
    if (counts_->try_acquire_strong()) {
        counts_->drop_count(id_);
        counts_->release_strong();
    }
    counts_->release_weak();
}

AnyWeakEntity AnyEntity::downgrade() const {
    if (counts_) counts_->acquire_weak();
    return AnyWeakEntity(id_, counts_, type_);
}

std::string AnyEntity::debug_string() const {
    return fmt::format("AnyEntity {{ entity_id: {} }}", id_.as_non_zero_u64());
}

std::optional<AnyEntity> AnyWeakEntity::upgrade() const {
    if (!counts_ || !counts_->try_acquire_strong()) return std::nullopt;
    bool counted = counts_->try_upgrade(id_);
    if (counted) counts_->acquire_weak();
    counts_->release_strong();
    if (!counted) return std::nullopt;
    return AnyEntity(id_, counts_, type_);
}

bool AnyWeakEntity::is_upgradable() const {
    if (!counts_ || !counts_->try_acquire_strong()) return false;
    bool live = counts_->is_upgradable(id_);
    counts_->release_strong();
    return live;
}

std::string AnyWeakEntity::debug_string() const {
    return fmt::format("glint::app::entity_map::AnyWeakEntity {{ entity_id: {}, entity_type: {} }}",
                       to_debug_string(id_), to_debug_string(type_));
}

}  // namespace glint
