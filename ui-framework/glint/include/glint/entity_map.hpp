// The store of entity values, owned by the App and used on the UI thread.
//
// Each value lives in one heap allocation for its whole life, so a reference
// to it stays valid while it moves between the table and a lease. While an
// entity is updated its value is out of the table (leased): reading or
// updating the same entity inside its own update stops the program, naming
// the value's type. `accessed` records every entity read, leased or inserted
// since it was last reset; window drawing resets and swaps it each frame.
//
// The map's operations on values never take the count record's lock except
// where ids are issued and drained; handles do the counting themselves.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "glint/borrow_cell.hpp"
#include "glint/entity.hpp"
#include "glint/fatal.hpp"
#include "glint/type_id.hpp"

namespace glint {

// A type-erased entity value: reports its type and can be destroyed.
class AnyValue {
public:
    virtual ~AnyValue() = default;
    AnyValue(const AnyValue&) = delete;
    AnyValue& operator=(const AnyValue&) = delete;

    TypeId type() const { return type_; }
    virtual std::string_view type_name() const = 0;

    // The value as a T, or null when it is of another type.
    template <class T>
    T* downcast();

protected:
    explicit AnyValue(TypeId type) : type_(type) {}

private:
    TypeId type_;
};

template <class T>
class ValueBox final : public AnyValue {
public:
    template <class... Args>
    explicit ValueBox(Args&&... args)
        : AnyValue(TypeId::of<T>()), value(std::forward<Args>(args)...) {}
    std::string_view type_name() const override { return TypeId::name_of<T>(); }
    T value;
};

template <class T>
T* AnyValue::downcast() {
    if (type_ != TypeId::of<T>()) return nullptr;
    return &static_cast<ValueBox<T>*>(this)->value;
}

// The strong handle of an id that has a counter slot but no value yet.
template <class T>
class ReservedEntity {
public:
    EntityId entity_id() const { return handle_.entity_id(); }
    // A weak handle for the builder of the value, which runs before insert.
    WeakEntity<T> downgrade() const { return handle_.downgrade(); }

private:
    friend class EntityMap;
    explicit ReservedEntity(Entity<T> handle) : handle_(std::move(handle)) {}
    Entity<T> handle_;
};

// A value taken out of the table for one update. It must be given back with
// `EntityMap::end_lease`; dropping one that still holds its value stops the
// program, unless an exception is already unwinding through the update.
template <class T>
class Lease {
public:
    Lease(Lease&& other) noexcept
        : id_(other.id_), value_(std::move(other.value_)), uncaught_(other.uncaught_) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease() {
        if (value_ && std::uncaught_exceptions() <= uncaught_) {
            fatal("Leases must be ended with EntityMap::end_lease");
        }
    }

    EntityId entity_id() const { return id_; }
    T& operator*() const { return get(); }
    T* operator->() const { return &get(); }

private:
    friend class EntityMap;
    Lease(EntityId id, std::unique_ptr<AnyValue> value)
        : id_(id), value_(std::move(value)), uncaught_(std::uncaught_exceptions()) {}

    T& get() const {
        if (!value_) fatal("lease used after it was ended");
        T* typed = value_->template downcast<T>();
        if (!typed)
            fatal(std::string("lease of ") + std::string(TypeId::name_of<T>()) + " holds a " +
                  std::string(value_->type_name()));
        return *typed;
    }

    EntityId id_;
    std::unique_ptr<AnyValue> value_;
    int uncaught_;
};

class EntityMap {
public:
    using AccessedSet = std::unordered_set<EntityId>;
    using Dropped = std::vector<std::pair<EntityId, std::unique_ptr<AnyValue>>>;

    EntityMap();
    // Destroys the values still stored, without a release pass; handles live
    // on and count nothing from here.
    ~EntityMap();
    EntityMap(const EntityMap&) = delete;
    EntityMap& operator=(const EntityMap&) = delete;

    template <class T>
    ReservedEntity<T> reserve() {
        return ReservedEntity<T>(Entity<T>(reserve_any(TypeId::of<T>())));
    }

    template <class T>
    Entity<T> insert(ReservedEntity<T> reserved, T value) {
        insert_any(reserved.entity_id(), std::make_unique<ValueBox<T>>(std::move(value)));
        return std::move(reserved.handle_);
    }

    template <class T>
    Lease<T> lease(const Entity<T>& entity) {
        EntityId id = entity.entity_id();
        return Lease<T>(id, take_value(id, "update", TypeId::name_of<T>()));
    }

    template <class T>
    void end_lease(Lease<T> lease) {
        if (!lease.value_) fatal("lease ended twice");
        put_value(lease.id_, std::move(lease.value_));
    }

    template <class T>
    const T& read(const Entity<T>& entity) {
        AnyValue* value = find_value(entity.entity_id());
        T* typed = value ? value->downcast<T>() : nullptr;
        if (!typed) fatal(double_access_message("read", TypeId::name_of<T>()));
        return *typed;
    }

    void add_accessed(const AccessedSet& ids);
    void reset_accessed();
    // The window drawing code swaps the set around each frame.
    BorrowCell<AccessedSet>& accessed() { return accessed_; }

    // The values of entities whose last strong handle went, with their ids,
    // in the order their counters fell to zero. The release pass calls it
    // until it answers nothing, since destroying values drops more handles.
    Dropped drain_dropped();

    // For tests and diagnostics.
    EntityCounts& counts() { return *counts_; }

private:
    struct Entry {
        uint32_t version = 0;
        std::unique_ptr<AnyValue> value;  // null: vacant
    };

    static std::string double_access_message(std::string_view op, std::string_view type_name);
    AnyEntity reserve_any(TypeId type);
    void insert_any(EntityId id, std::unique_ptr<AnyValue> value);
    std::unique_ptr<AnyValue> take_value(EntityId id, std::string_view op,
                                         std::string_view type_name);
    void put_value(EntityId id, std::unique_ptr<AnyValue> value);
    AnyValue* find_value(EntityId id);
    void mark_accessed(EntityId id);

    std::vector<Entry> values_;
    EntityCounts* counts_;  // the map's strong reference
    BorrowCell<AccessedSet> accessed_;
};

}  // namespace glint
