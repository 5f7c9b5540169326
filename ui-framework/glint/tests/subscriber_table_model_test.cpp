// Seeded random sequences over a subscriber table, compared after every step
// with a small reference model: who is called in a pass, in what order, and
// what is left. Callbacks subscribe, unsubscribe and start passes of their
// own. The model keeps every entry in one list with the map it belongs to,
// and walks it linearly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "glint/subscription.hpp"

namespace {

constexpr int kKeys = 4;
constexpr int kMaxDepth = 3;

// What a sequence does to a table; one implementation drives the real
// table, the other the model. Both draw from the same seeded generator, so
// as long as they call the same callbacks in the same order they take the
// same decisions.
class Backend {
public:
    explicit Backend(uint32_t seed) : rng(seed) {}
    virtual ~Backend() = default;

    virtual void insert(int key, bool activate_now) = 0;
    virtual void activate_pending() = 0;
    virtual void drop(size_t handle) = 0;
    virtual void detach(size_t handle) = 0;
    virtual void join(size_t a, size_t b) = 0;
    virtual void retain(int key) = 0;
    virtual void remove(int key) = 0;
    virtual size_t handles() const = 0;
    virtual std::vector<uint64_t> left(int key) = 0;

    std::mt19937 rng;
    int depth = 0;
    std::vector<std::string> calls;
};

int pick_key(Backend& b) {
    return static_cast<int>(b.rng() % kKeys);
}

// A callback's behaviour, decided when it is called.
bool react(Backend& b, int key, uint64_t id) {
    b.calls.push_back(std::to_string(key) + ":" + std::to_string(id));
    uint32_t r = b.rng() % 10;
    if (b.depth < kMaxDepth) {
        ++b.depth;
        if (r == 0) {
            b.insert(pick_key(b), b.rng() % 2);
        } else if (r == 1 && b.handles() > 0) {
            b.drop(b.rng() % b.handles());
        } else if (r == 2) {
            b.retain(pick_key(b));
        } else if (r == 3) {
            b.insert(key, b.rng() % 2);
            if (b.handles() > 0) b.drop(b.rng() % b.handles());
        } else if (r == 4) {
            b.retain(key);
        }
        --b.depth;
    }
    return b.rng() % 5 != 0;
}

void step(Backend& b) {
    uint32_t r = b.rng() % 100;
    size_t n = b.handles();
    if (r < 30) {
        b.insert(pick_key(b), b.rng() % 3 != 0);
    } else if (r < 45) {
        if (n) b.drop(b.rng() % n);
    } else if (r < 50) {
        if (n) b.detach(b.rng() % n);
    } else if (r < 58) {
        if (n >= 2) {
            size_t a = b.rng() % n, c = b.rng() % n;
            if (a != c) b.join(a, c);
        }
    } else if (r < 88) {
        b.retain(pick_key(b));
    } else if (r < 93) {
        b.remove(pick_key(b));
    } else {
        b.activate_pending();
    }
}

struct Probe {
    int key;
    uint64_t id;
    glint::Callback<bool()> fn;
};

class RealBackend final : public Backend {
public:
    using Backend::Backend;

    void insert(int key, bool activate_now) override {
        uint64_t id = next_id_++;
        auto [subscription, activation] =
            table_.insert(key, Probe{key, id, [this, key, id] { return react(*this, key, id); }});
        handles_.push_back(std::move(subscription));
        if (activate_now) {
            activation();
        } else {
            pending_.push_back(std::move(activation));
        }
    }
    void activate_pending() override {
        for (auto& activation : pending_) activation();
        pending_.clear();
    }
    void drop(size_t handle) override { glint::Subscription gone = std::move(handles_[handle]); }
    void detach(size_t handle) override { std::move(handles_[handle]).detach(); }
    void join(size_t a, size_t b) override {
        handles_.push_back(
            glint::Subscription::join(std::move(handles_[a]), std::move(handles_[b])));
    }
    void retain(int key) override {
        table_.retain(key, [](Probe& probe) { return probe.fn(); });
    }
    void remove(int key) override {
        auto removed = table_.remove(key);
        while (auto probe = removed.next()) {
            calls.push_back("removed " + std::to_string(probe->key) + ":" +
                            std::to_string(probe->id));
        }
    }
    size_t handles() const override { return handles_.size(); }
    std::vector<uint64_t> left(int key) override { return table_.subscriber_ids(key); }

private:
    glint::SubscriberTable<int, Probe> table_;
    std::vector<glint::Subscription> handles_;
    std::vector<glint::Activation> pending_;
    uint64_t next_id_ = 0;
};

class ModelBackend final : public Backend {
public:
    using Backend::Backend;

    void insert(int key, bool activate_now) override {
        uint64_t id = next_id_++;
        auto slot = slots_.find(key);
        int map;
        if (slot == slots_.end() || slot->second == kTaken) {
            map = next_map_++;
            slots_[key] = map;
        } else {
            map = slot->second;
        }
        entries_.push_back({key, id, activate_now, map});
        handles_.push_back({{key, id}});
        if (!activate_now) pending_.push_back(id);
    }
    void activate_pending() override {
        for (uint64_t id : pending_) {
            if (Entry* e = find(id)) e->active = true;
        }
        pending_.clear();
    }
    void drop(size_t handle) override {
        auto pairs = std::exchange(handles_[handle], {});
        for (auto [key, id] : pairs) unsubscribe(key, id);
    }
    void detach(size_t handle) override { handles_[handle].clear(); }
    void join(size_t a, size_t b) override {
        auto joined = std::exchange(handles_[a], {});
        auto second = std::exchange(handles_[b], {});
        joined.insert(joined.end(), second.begin(), second.end());
        handles_.push_back(std::move(joined));
    }
    void retain(int key) override {
        auto slot = slots_.find(key);
        if (slot == slots_.end() || slot->second == kTaken) return;
        int mine = slot->second;
        slot->second = kTaken;
        bool owns = retaining_.insert(key).second;
        std::vector<uint64_t> order;
        for (const Entry& e : entries_) {
            if (e.map == mine) order.push_back(e.id);
        }
        for (uint64_t id : order) {
            Entry* e = find(id);
            if (!e || !e->active) continue;
            if (!react(*this, key, id)) erase(id);
        }
        slot = slots_.find(key);
        if (slot != slots_.end()) {
            for (Entry& e : entries_) {
                if (slot->second != kTaken && e.map == slot->second) e.map = mine;
            }
            slots_.erase(slot);
        }
        for (auto pair = dropped_.begin(); pair != dropped_.end();) {
            Entry* e = pair->first == key ? find(pair->second) : nullptr;
            bool here = e && e->map == mine;
            if (here) erase(pair->second);
            pair = (pair->first == key && (owns || here)) ? dropped_.erase(pair) : std::next(pair);
        }
        if (owns) retaining_.erase(key);
        if (std::any_of(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.map == mine; })) {
            slots_[key] = mine;
        }
    }
    void remove(int key) override {
        auto slot = slots_.find(key);
        if (slot == slots_.end()) return;
        int map = slot->second;
        slots_.erase(slot);
        if (map == kTaken) return;
        std::vector<Entry> out;
        for (const Entry& e : entries_) {
            if (e.map == map) out.push_back(e);
        }
        std::erase_if(entries_, [&](const Entry& e) { return e.map == map; });
        for (const Entry& e : out) {
            if (e.active)
                calls.push_back("removed " + std::to_string(key) + ":" + std::to_string(e.id));
        }
    }
    size_t handles() const override { return handles_.size(); }
    std::vector<uint64_t> left(int key) override {
        std::vector<uint64_t> ids;
        auto slot = slots_.find(key);
        if (slot == slots_.end() || slot->second == kTaken) return ids;
        for (const Entry& e : entries_) {
            if (e.map == slot->second) ids.push_back(e.id);
        }
        return ids;
    }

private:
    static constexpr int kTaken = -1;
    struct Entry {
        int key;
        uint64_t id;
        bool active;
        int map;  // the subscriber map that holds it
    };

    Entry* find(uint64_t id) {
        for (Entry& e : entries_) {
            if (e.id == id) return &e;
        }
        return nullptr;
    }
    void erase(uint64_t id) {
        std::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
    }
    void unsubscribe(int key, uint64_t id) {
        auto slot = slots_.find(key);
        Entry* e = find(id);
        if (slot != slots_.end() && slot->second != kTaken && e && e->map == slot->second) {
            int map = slot->second;
            erase(id);
            if (std::none_of(entries_.begin(), entries_.end(),
                             [&](const Entry& x) { return x.map == map; })) {
                slots_.erase(slot);
            }
        } else if (retaining_.count(key)) {
            dropped_.insert({key, id});
        }
    }

    std::vector<Entry> entries_;  // in id order
    std::map<int, int> slots_;    // key -> map, or kTaken
    std::set<std::pair<int, uint64_t>> dropped_;
    std::set<int> retaining_;
    std::vector<std::vector<std::pair<int, uint64_t>>> handles_;
    std::vector<uint64_t> pending_;
    uint64_t next_id_ = 0;
    int next_map_ = 0;
};

TEST(SubscriberTableModelTest, RandomSequencesMatchTheReferenceModel) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        RealBackend real(seed);
        ModelBackend model(seed);
        for (int i = 0; i < 200; ++i) {
            step(real);
            step(model);
            ASSERT_EQ(real.calls, model.calls) << "seed " << seed << " step " << i;
            for (int key = 0; key < kKeys; ++key) {
                ASSERT_EQ(real.left(key), model.left(key))
                    << "seed " << seed << " step " << i << " key " << key;
            }
        }
    }
}

}  // namespace
