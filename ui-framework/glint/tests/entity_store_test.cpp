#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "entity_fixture.hpp"
#include "glint/entity_map.hpp"

namespace {

using glint::AnyEntity;
using glint::Entity;
using glint::EntityId;
using glint::EntityMap;
using glint_test::Other;
using glint_test::Probe;

struct Store {
    std::unique_ptr<EntityMap> map = std::make_unique<EntityMap>();
    std::shared_ptr<std::vector<int>> destroyed = std::make_shared<std::vector<int>>();

    Entity<Probe> make(int tag) {
        return map->insert(map->reserve<Probe>(), Probe(tag, destroyed));
    }

    // Ids and tags of what one drain hands over; the values are destroyed.
    std::vector<std::pair<EntityId, int>> drain() {
        std::vector<std::pair<EntityId, int>> out;
        for (auto& [id, value] : map->drain_dropped()) {
            out.emplace_back(id, value->downcast<Probe>()->tag);
        }
        return out;
    }
};

struct StoreCase {
    const char* name;
    std::function<void(Store&)> run;
};

const StoreCase kStoreCases[] = {
    {"the first entity is index 1 version 1, 4294967297",
     [](Store& s) {
         Entity<Probe> e = s.make(1);
         EXPECT_EQ(e.entity_id(), (EntityId{1, 1}));
         EXPECT_EQ(e.entity_id().as_non_zero_u64(), 4294967297u);
         EXPECT_EQ(glint::to_string(e.entity_id()), "4294967297");
         EXPECT_EQ(glint::to_debug_string(e.entity_id()), "EntityId(1v1)");
         EXPECT_EQ(e.as_any().debug_string(), "AnyEntity { entity_id: 4294967297 }");
         EXPECT_EQ(e.as_any().downgrade().debug_string(),
                   "glint::app::entity_map::AnyWeakEntity { entity_id: EntityId(1v1), "
                   "entity_type: " +
                       glint::to_debug_string(glint::TypeId::of<Probe>()) + " }");
     }},
    {"an upgrade fails the moment the last strong handle goes, before any drain",
     [](Store& s) {
         std::optional<Entity<Probe>> e = s.make(1);
         auto weak = e->downgrade();
         Entity<Probe> copy = *e;
         e.reset();
         EXPECT_TRUE(weak.is_upgradable());
         {
             auto again = weak.upgrade();
             EXPECT_TRUE(again.has_value());
         }
         { Entity<Probe> last = std::move(copy); }
         EXPECT_FALSE(weak.is_upgradable());
         EXPECT_FALSE(weak.upgrade().has_value());
         EXPECT_TRUE(s.destroyed->empty());
         auto drained = s.drain();
         ASSERT_EQ(drained.size(), 1u);
         EXPECT_EQ(drained[0].second, 1);
         EXPECT_EQ(*s.destroyed, std::vector<int>{1});
     }},
    {"a drained index is reused with version 3 and old weak handles stay dead",
     [](Store& s) {
         auto old_weak = std::optional<Entity<Probe>>(s.make(1)).value().downgrade();
         EXPECT_EQ(s.drain().size(), 1u);
         Entity<Probe> fresh = s.make(2);
         EXPECT_EQ(fresh.entity_id(), (EntityId{1, 3}));
         EXPECT_FALSE(old_weak.upgrade().has_value());
         EXPECT_TRUE(fresh.downgrade().upgrade().has_value());
     }},
    {"freed indices are reused in the opposite order of their freeing",
     [](Store& s) {
         std::optional<Entity<Probe>> a = s.make(1), b = s.make(2);
         a.reset();
         b.reset();
         EXPECT_EQ(s.drain().size(), 2u);
         EXPECT_EQ(s.make(3).entity_id(), (EntityId{2, 3}));
         // That one is dropped again, so index 2 is free again too.
         EXPECT_EQ(s.drain().size(), 1u);
     }},
    {"handles copied and destroyed after the map is gone count nothing",
     [](Store& s) {
         Entity<Probe> e = s.make(7);
         auto weak = e.downgrade();
         s.map.reset();
         EXPECT_EQ(*s.destroyed, std::vector<int>{7});
         Entity<Probe> copy = e;
         EXPECT_EQ(copy.entity_id(), e.entity_id());
         EXPECT_FALSE(weak.upgrade().has_value());
         EXPECT_FALSE(weak.is_upgradable());
     }},
    {"a reservation dropped before insert is drained without a value",
     [](Store& s) {
         std::optional<glint::ReservedEntity<Probe>> reserved = s.map->reserve<Probe>();
         auto weak = reserved->downgrade();
         EXPECT_TRUE(weak.is_upgradable());
         reserved.reset();
         EXPECT_FALSE(weak.is_upgradable());
         EXPECT_TRUE(s.drain().empty());
         EXPECT_EQ(s.map->counts().occupied(), 0u);
         EXPECT_EQ(s.make(1).entity_id(), (EntityId{1, 3}));
     }},
    {"ids are drained in the order their counters reached zero",
     [](Store& s) {
         std::optional<Entity<Probe>> a = s.make(1), b = s.make(2), c = s.make(3);
         b.reset();
         c.reset();
         a.reset();
         auto drained = s.drain();
         ASSERT_EQ(drained.size(), 3u);
         EXPECT_EQ(drained[0].first, (EntityId{2, 1}));
         EXPECT_EQ(drained[1].first, (EntityId{3, 1}));
         EXPECT_EQ(drained[2].first, (EntityId{1, 1}));
         EXPECT_TRUE(s.drain().empty());
     }},
    {"the last handle dropped inside the entity's own update is released after it",
     [](Store& s) {
         std::optional<Entity<Probe>> e = s.make(4);
         auto lease = s.map->lease(*e);
         e.reset();
         EXPECT_EQ(lease->tag, 4);
         s.map->end_lease(std::move(lease));
         auto drained = s.drain();
         ASSERT_EQ(drained.size(), 1u);
         EXPECT_EQ(drained[0].second, 4);
     }},
    {"another entity can be read and updated during an update",
     [](Store& s) {
         Entity<Probe> a = s.make(1);
         Entity<Probe> b = s.make(2);
         auto lease_a = s.map->lease(a);
         EXPECT_EQ(s.map->read(b).tag, 2);
         auto lease_b = s.map->lease(b);
         lease_b->tag = 20;
         s.map->end_lease(std::move(lease_b));
         s.map->end_lease(std::move(lease_a));
         EXPECT_EQ(s.map->read(b).tag, 20);
     }},
    {"copies and drops move the counter; downcast to the wrong type changes nothing",
     [](Store& s) {
         Entity<Probe> e = s.make(1);
         EXPECT_EQ(s.map->counts().count_of(e.entity_id()), 1u);
         AnyEntity any = e.as_any();
         EXPECT_EQ(s.map->counts().count_of(e.entity_id()), 2u);
         auto wrong = std::move(any).downcast<Other>();
         ASSERT_FALSE(wrong.has_value());
         EXPECT_EQ(wrong.error().entity_id(), e.entity_id());
         EXPECT_EQ(s.map->counts().count_of(e.entity_id()), 2u);
         auto right = std::move(wrong.error()).downcast<Probe>();
         ASSERT_TRUE(right.has_value());
         EXPECT_EQ(s.map->counts().count_of(e.entity_id()), 2u);
     }},
    {"accessed marks reads, leases and inserts; a drain removes the mark",
     [](Store& s) {
         std::optional<Entity<Probe>> a = s.make(1);
         s.map->reset_accessed();
         EXPECT_TRUE(s.map->accessed().borrow()->empty());
         (void)s.map->read(*a);
         EXPECT_EQ(s.map->accessed().borrow()->count(a->entity_id()), 1u);
         EntityId id = a->entity_id();
         a.reset();
         EXPECT_EQ(s.drain().size(), 1u);
         EXPECT_EQ(s.map->accessed().borrow()->count(id), 0u);
         s.map->add_accessed({EntityId{9, 1}});
         EXPECT_EQ(s.map->accessed().borrow()->size(), 1u);
     }},
    {"destroying the map destroys values holding handles of each other",
     [](Store& s) {
         Entity<Probe> a = s.make(1);
         struct Holder {
             Entity<Probe> held;
         };
         auto reserved = s.map->reserve<Holder>();
         Entity<Holder> h = s.map->insert(std::move(reserved), Holder{a});
         s.map.reset();
         EXPECT_EQ(*s.destroyed, std::vector<int>{1});
     }},
    {"a lease dropped while an exception unwinds destroys its value silently",
     [](Store& s) {
         Entity<Probe> e = s.make(5);
         try {
             auto lease = s.map->lease(e);
             throw std::runtime_error("listener failed");
         } catch (const std::runtime_error&) {
         }
         EXPECT_EQ(*s.destroyed, std::vector<int>{5});
     }},
};

class EntityStoreTest : public testing::TestWithParam<StoreCase> {};

TEST_P(EntityStoreTest, Case) {
    Store store;
    GetParam().run(store);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntityStoreTest, testing::ValuesIn(kStoreCases),
                         [](const testing::TestParamInfo<StoreCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             }
                             return name;
                         });

struct FatalCase {
    const char* name;
    std::function<void(Store&)> run;
    const char* message;  // a regular expression over standard error
};

const FatalCase kFatalCases[] = {
    {"read inside its own update",
     [](Store& s) {
         Entity<Probe> e = s.make(1);
         auto lease = s.map->lease(e);
         (void)s.map->read(e);
     },
     "cannot read glint_test::Probe while it is already being updated"},
    {"update inside its own update",
     [](Store& s) {
         Entity<Probe> e = s.make(1);
         auto lease = s.map->lease(e);
         auto again = s.map->lease(e);
     },
     "cannot update glint_test::Probe while it is already being updated"},
    {"read after a lease was lost to an exception",
     [](Store& s) {
         Entity<Probe> e = s.make(1);
         try {
             auto lease = s.map->lease(e);
             throw std::runtime_error("x");
         } catch (const std::runtime_error&) {
         }
         (void)s.map->read(e);
     },
     "cannot read glint_test::Probe while it is already being updated"},
    {"a lease never ended",
     [](Store& s) {
         Entity<Probe> e = s.make(1);
         auto lease = s.map->lease(e);
     },
     "Leases must be ended with EntityMap::end_lease"},
    {"a lease ended twice",
     [](Store& s) {
         Entity<Probe> e = s.make(1);
         auto lease = s.map->lease(e);
         auto moved = std::move(lease);
         s.map->end_lease(std::move(moved));
         s.map->end_lease(std::move(lease));
     },
     "lease ended twice"},
    {"copy of a handle whose slot has moved on",
     [](Store& s) {
         std::optional<Entity<Probe>> e = s.make(1);
         auto forged = glint_test::forge(e->as_any());
         e.reset();
         (void)s.drain();
         AnyEntity copy = forged.get();
     },
     "detected over-release of a entity"},
    {"destruction of a handle whose slot has moved on",
     [](Store& s) {
         std::optional<Entity<Probe>> e = s.make(1);
         auto forged = glint_test::forge(e->as_any());
         e.reset();
         (void)s.drain();
         std::destroy_at(&forged.get());
     },
     "detected over-release of a handle\\."},
    {"destruction of a handle whose counter is already zero",
     [](Store& s) {
         std::optional<Entity<Probe>> e = s.make(1);
         auto forged = glint_test::forge(e->as_any());
         e.reset();
         std::destroy_at(&forged.get());
     },
     "assertion failed: Detected over-release of a entity\\."},
    {"copy of a handle whose counter is already zero",
     [](Store& s) {
         std::optional<Entity<Probe>> e = s.make(1);
         auto forged = glint_test::forge(e->as_any());
         e.reset();
         AnyEntity copy = forged.get();
     },
     "assertion failed: Detected over-release of a entity\\."},
    {"the accessed set borrowed while a read marks it",
     [](Store& s) {
         Entity<Probe> e = s.make(1);
         auto held = s.map->accessed().borrow();
         (void)s.map->read(e);
     },
     "already borrowed"},
};

class EntityStoreDeathTest : public testing::TestWithParam<FatalCase> {};

TEST_P(EntityStoreDeathTest, StopsWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Store store;
            GetParam().run(store);
        },
        GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Fatal, EntityStoreDeathTest, testing::ValuesIn(kFatalCases),
                         [](const testing::TestParamInfo<FatalCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             }
                             return name;
                         });

}  // namespace
