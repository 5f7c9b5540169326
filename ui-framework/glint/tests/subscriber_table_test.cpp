#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glint/subscription.hpp"

namespace {

using glint::Activation;
using glint::Callback;
using glint::Subscription;

using Cb = Callback<bool()>;
using Table = glint::SubscriberTable<int, Cb>;
constexpr int E = 1;
constexpr int F = 2;

// Notes what the callbacks did and when their captures were destroyed.
struct Log {
    std::vector<std::string> events;
};

struct Token {
    Log* log;
    std::string name;
    Token(Log* l, std::string n) : log(l), name(std::move(n)) {}
    Token(Token&& other) noexcept : log(std::exchange(other.log, nullptr)), name(other.name) {}
    ~Token() {
        if (log) log->events.push_back("~" + name);
    }
};

struct Fixture {
    Log log;  // outlives the table, whose callbacks write to it
    std::unique_ptr<Table> table = std::make_unique<Table>();
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& e : log.events) {
            if (e[0] != '~') out.push_back(e);
        }
        return out;
    }

    // Registers `name` under `key`; `body` runs when it is called and
    // answers keep or remove.
    std::pair<Subscription, Activation> add(
        int key, std::string name, std::function<bool()> body = [] { return true; }) {
        return table->insert(key, Cb([this, token = std::make_shared<Token>(&log, name), name,
                                      body = std::move(body)] {
                                 log.events.push_back(name);
                                 return body();
                             }));
    }
    Subscription add_active(
        int key, std::string name, std::function<bool()> body = [] { return true; }) {
        auto [subscription, activation] = add(key, std::move(name), std::move(body));
        activation();
        return std::move(subscription);
    }
    void retain(int key) {
        table->retain(key, [](Cb& cb) { return cb(); });
    }
};

struct EdgeCase {
    const char* name;
    std::function<void(Fixture&)> run;
};

const EdgeCase kEdgeCases[] = {
    {"a subscriber registered during a pass over its key is not called in it",
     [](Fixture& f) {
         std::optional<Subscription> late;
         std::optional<Activation> late_activation;
         Subscription a = f.add_active(E, "a", [&] {
             if (!late) {
                 auto [s, act] = f.add(E, "late");
                 late = std::move(s);
                 late_activation = std::move(act);
             }
             return true;
         });
         f.retain(E);
         EXPECT_EQ(f.calls(), std::vector<std::string>{"a"});
         EXPECT_EQ(f.table->subscriber_ids(E), (std::vector<uint64_t>{0, 1}));
         f.retain(E);  // still inactive
         EXPECT_EQ(f.calls(), (std::vector<std::string>{"a", "a"}));
         (*late_activation)();
         f.retain(E);
         EXPECT_EQ(f.calls(), (std::vector<std::string>{"a", "a", "a", "late"}));
     }},
    {"a later subscriber dropped during the pass is still called, then gone",
     [](Fixture& f) {
         std::optional<Subscription> b;
         Subscription a = f.add_active(E, "a", [&] {
             b.reset();
             return true;
         });
         b = f.add_active(E, "b");
         f.retain(E);
         EXPECT_EQ(f.calls(), (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(f.table->subscriber_ids(E), std::vector<uint64_t>{0});
         EXPECT_EQ(f.log.events.back(), "~b");
     }},
    {"dropping the last subscription outside a pass removes the key's slot",
     [](Fixture& f) {
         std::optional<Subscription> a = f.add_active(E, "a");
         EXPECT_TRUE(f.table->has_slot(E));
         a.reset();
         EXPECT_FALSE(f.table->has_slot(E));
         EXPECT_EQ(f.log.events, std::vector<std::string>{"~a"});
     }},
    {"a callback answering remove is destroyed before the next is visited",
     [](Fixture& f) {
         Subscription a = f.add_active(E, "a", [] { return false; });
         Subscription b = f.add_active(E, "b");
         f.retain(E);
         EXPECT_EQ(f.log.events, (std::vector<std::string>{"a", "~a", "b"}));
         EXPECT_EQ(f.table->subscriber_ids(E), std::vector<uint64_t>{1});
     }},
    {"an inactive entry is skipped and stays; remove destroys it uncalled",
     [](Fixture& f) {
         auto [a, activation] = f.add(E, "a");
         f.retain(E);
         EXPECT_TRUE(f.calls().empty());
         EXPECT_EQ(f.table->subscriber_ids(E), std::vector<uint64_t>{0});
         auto removed = f.table->remove(E);
         EXPECT_FALSE(removed.next().has_value());
         EXPECT_EQ(f.log.events, std::vector<std::string>{"~a"});
         activation();  // after the entry is gone: harmless
     }},
    {"remove yields the active callbacks in registration order, then nothing",
     [](Fixture& f) {
         Subscription a = f.add_active(E, "a"), b = f.add_active(E, "b"), c = f.add_active(E, "c");
         auto removed = f.table->remove(E);
         EXPECT_FALSE(f.table->has_slot(E));
         while (auto cb = removed.next()) (*cb)();
         EXPECT_EQ(f.calls(), (std::vector<std::string>{"a", "b", "c"}));
         EXPECT_FALSE(f.table->remove(E).next().has_value());
     }},
    {"a pass over a key inside a pass over the same key calls nobody",
     [](Fixture& f) {
         int depth = 0;
         Subscription a = f.add_active(E, "a", [&] {
             if (depth++ == 0) f.retain(E);
             return true;
         });
         f.retain(E);
         EXPECT_EQ(f.calls(), std::vector<std::string>{"a"});
     }},
    {"registering a new subscriber and dropping an older one in a pass",
     [](Fixture& f) {
         std::optional<Subscription> older, fresh;
         Subscription a = f.add_active(E, "a", [&] {
             if (!fresh) {
                 fresh = f.add_active(E, "new");
                 older.reset();
             }
             return true;
         });
         older = f.add_active(E, "older");
         f.retain(E);
         EXPECT_EQ(f.calls(), (std::vector<std::string>{"a", "older"}));
         EXPECT_EQ(f.table->subscriber_ids(E), (std::vector<uint64_t>{0, 2}));
     }},
    {"detach keeps the callback registered",
     [](Fixture& f) {
         {
             Subscription a = f.add_active(E, "a");
             std::move(a).detach();
         }
         f.retain(E);
         EXPECT_EQ(f.calls(), std::vector<std::string>{"a"});
     }},
    {"a joined handle unsubscribes a before b; an empty half is skipped",
     [](Fixture& f) {
         { Subscription joined = Subscription::join(f.add_active(E, "a"), f.add_active(F, "b")); }
         EXPECT_EQ(f.log.events, (std::vector<std::string>{"~a", "~b"}));
         { Subscription joined = Subscription::join(Subscription(), f.add_active(E, "c")); }
         EXPECT_EQ(f.log.events.back(), "~c");
         EXPECT_TRUE(f.table->is_empty());
     }},
    {"a subscription outliving its table unsubscribes harmlessly",
     [](Fixture& f) {
         Subscription a = f.add_active(E, "a");
         f.table.reset();
         EXPECT_TRUE(f.log.events.empty());  // the orphaned state still holds it
         { Subscription gone = std::move(a); }
         EXPECT_EQ(f.log.events, std::vector<std::string>{"~a"});
     }},
    {"ids are never reused: a late registration is called after all older ones",
     [](Fixture& f) {
         Subscription keep = f.add_active(E, "keep");
         for (int i = 0; i < 50; ++i) Subscription churn = f.add_active(F, "churn");
         Subscription last = f.add_active(E, "last");
         EXPECT_EQ(f.table->subscriber_ids(E), (std::vector<uint64_t>{0, 51}));
         f.retain(E);
         EXPECT_EQ(f.calls(), (std::vector<std::string>{"keep", "last"}));
     }},
    {"a subscriber of one key dropped in a pass over another key leaves after its own pass",
     [](Fixture& f) {
         std::optional<Subscription> victim;
         Subscription inner = f.add_active(F, "inner", [&] {
             victim.reset();
             return true;
         });
         Subscription outer = f.add_active(E, "outer", [&] {
             f.retain(F);
             return true;
         });
         victim = f.add_active(E, "victim");
         f.retain(E);
         EXPECT_EQ(f.calls(), (std::vector<std::string>{"outer", "inner", "victim"}));
         EXPECT_EQ(f.table->subscriber_ids(E), std::vector<uint64_t>{1});
         f.retain(E);
         EXPECT_EQ(f.calls(),
                   (std::vector<std::string>{"outer", "inner", "victim", "outer", "inner"}));
     }},
};

class SubscriberTableTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(SubscriberTableTest, Case) {
    Fixture f;
    GetParam().run(f);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, SubscriberTableTest, testing::ValuesIn(kEdgeCases),
                         [](const testing::TestParamInfo<EdgeCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             }
                             return name;
                         });

TEST(SubscriberTableEmptyKeyTest, AnObserverAddedDuringADeliveryGoesToAFreshMapActiveAtOnce) {
    glint::SubscriberTable<glint::EmptyKey, Cb> table;
    std::vector<std::string> calls;
    std::optional<Subscription> late;
    auto [first, activate_first] =
        table.insert({}, Cb([&] {
                         calls.push_back("first");
                         if (!late) {
                             auto [s, act] = table.insert({}, Cb([&] {
                                                              calls.push_back("late");
                                                              return true;
                                                          }));
                             act();
                             late = std::move(s);
                         }
                         return true;
                     }));
    activate_first();
    table.retain({}, [](Cb& cb) { return cb(); });
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    table.retain({}, [](Cb& cb) { return cb(); });
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "late"}));
}

}  // namespace
