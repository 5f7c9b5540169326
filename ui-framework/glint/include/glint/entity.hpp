// Entity handles: strong and weak, type-erased and typed.
//
// A handle is 32 bytes: the entity's id, a pointer to its map's count record
// and the identity of the value's type. A strong handle holds one unit of
// its entity's counter; when the last one goes the id is queued and the value
// is released in the next flush, never here. Weak handles count nothing.
// Handles may be copied, moved and destroyed on any thread.
//
// The copy, destruction and `downgrade` of `AnyEntity` and the upgrade of
// `AnyWeakEntity` are linked by plug-ins by name; the typed wrappers are
// templates compiled into each user.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "glint/entity_counts.hpp"
#include "glint/export.hpp"
#include "glint/type_id.hpp"

namespace glint {

class AnyWeakEntity;
class App;
class EntityMap;
template <class T>
class Entity;
template <class T>
class WeakEntity;

class AnyEntity {
public:
    GLINT_EXPORT AnyEntity(const AnyEntity& other);
    AnyEntity(AnyEntity&& other) noexcept
        : id_(other.id_), counts_(std::exchange(other.counts_, nullptr)), type_(other.type_) {}
    AnyEntity& operator=(const AnyEntity& other) {
        if (this != &other) {
            AnyEntity copy(other);
            swap(copy);
        }
        return *this;
    }
    AnyEntity& operator=(AnyEntity&& other) noexcept {
        AnyEntity taken(std::move(other));
        swap(taken);
        return *this;
    }
    GLINT_EXPORT ~AnyEntity();

    EntityId entity_id() const { return id_; }
    TypeId entity_type() const { return type_; }

    GLINT_EXPORT AnyWeakEntity downgrade() const;

    // The typed handle when the value is a T, else this handle back; no
    // counting either way.
    template <class T>
    tl::expected<Entity<T>, AnyEntity> downcast() &&;

    // "AnyEntity { entity_id: <64-bit form> }".
    GLINT_EXPORT std::string debug_string() const;

    friend bool operator==(const AnyEntity& a, const AnyEntity& b) { return a.id_ == b.id_; }

private:
    friend class AnyWeakEntity;
    friend class EntityMap;

    // Adopts one unit of the counter and one weak reference already taken.
    AnyEntity(EntityId id, EntityCounts* counts, TypeId type)
        : id_(id), counts_(counts), type_(type) {}

    void swap(AnyEntity& other) noexcept {
        std::swap(id_, other.id_);
        std::swap(counts_, other.counts_);
        std::swap(type_, other.type_);
    }

    EntityId id_;
    EntityCounts* counts_;  // weak reference; null for a handle of no map
    TypeId type_;
};

class AnyWeakEntity {
public:
    AnyWeakEntity() : counts_(nullptr) {}
    AnyWeakEntity(const AnyWeakEntity& other)
        : id_(other.id_), counts_(other.counts_), type_(other.type_) {
        if (counts_) counts_->acquire_weak();
    }
    AnyWeakEntity(AnyWeakEntity&& other) noexcept
        : id_(other.id_), counts_(std::exchange(other.counts_, nullptr)), type_(other.type_) {}
    AnyWeakEntity& operator=(AnyWeakEntity other) noexcept {
        std::swap(id_, other.id_);
        std::swap(counts_, other.counts_);
        std::swap(type_, other.type_);
        return *this;
    }
    ~AnyWeakEntity() {
        if (counts_) counts_->release_weak();
    }

    EntityId entity_id() const { return id_; }
    TypeId entity_type() const { return type_; }

    GLINT_EXPORT std::optional<AnyEntity> upgrade() const;
    // Whether `upgrade` would succeed now; changes nothing.
    GLINT_EXPORT bool is_upgradable() const;

    // "glint::app::entity_map::AnyWeakEntity { entity_id: ..., entity_type: ... }".
    GLINT_EXPORT std::string debug_string() const;

    friend bool operator==(const AnyWeakEntity& a, const AnyWeakEntity& b) {
        return a.id_ == b.id_;
    }

private:
    friend class AnyEntity;
    AnyWeakEntity(EntityId id, EntityCounts* counts, TypeId type)
        : id_(id), counts_(counts), type_(type) {}

    EntityId id_;
    EntityCounts* counts_;
    TypeId type_;
};

static_assert(sizeof(AnyEntity) == 32, "an entity handle is 32 bytes, shared with plug-ins");
static_assert(sizeof(AnyWeakEntity) == 32, "a weak entity handle is 32 bytes");

template <class T>
class Entity {
public:
    EntityId entity_id() const { return any_.entity_id(); }
    WeakEntity<T> downgrade() const { return WeakEntity<T>(any_.downgrade()); }
    const AnyEntity& as_any() const& { return any_; }
    AnyEntity into_any() && { return std::move(any_); }

    friend bool operator==(const Entity& a, const Entity& b) { return a.any_ == b.any_; }

private:
    friend class AnyEntity;
    friend class WeakEntity<T>;
    friend class EntityMap;
    explicit Entity(AnyEntity any) : any_(std::move(any)) {}

    AnyEntity any_;
};

template <class T>
class WeakEntity {
public:
    WeakEntity() = default;
    EntityId entity_id() const { return any_entity_.entity_id(); }
    std::optional<Entity<T>> upgrade() const {
        std::optional<AnyEntity> any = any_entity_.upgrade();
        if (!any) return std::nullopt;
        return Entity<T>(std::move(*any));
    }
    bool is_upgradable() const { return any_entity_.is_upgradable(); }
    const AnyWeakEntity& as_any() const { return any_entity_; }

    // Updates the entity as a strong handle would, or answers the error
    // "entity released" without running `step` once it is gone. Defined
    // with the App.
    template <class F>
    auto update(App& app, F&& step) const;

private:
    friend class Entity<T>;
    friend class EntityMap;
    explicit WeakEntity(AnyWeakEntity any) : any_entity_(std::move(any)) {}

    AnyWeakEntity any_entity_;
};

template <class T>
tl::expected<Entity<T>, AnyEntity> AnyEntity::downcast() && {
    if (type_ != TypeId::of<T>()) return tl::unexpected<AnyEntity>(std::move(*this));
    return Entity<T>(std::move(*this));
}

}  // namespace glint
