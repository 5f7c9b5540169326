// Subscriptions and subscriber sets.
//
// Every callback kept on behalf of a caller (observers, event listeners,
// release listeners, window listeners ...) lives in a `SubscriberTable`:
// callbacks grouped by an emitter key, each with an activation flag. A
// registration returns a `Subscription`; dropping it unregisters, `detach`
// keeps the registration for the life of its key, `join` makes one handle of
// two.
//
// The rules the table keeps:
// - No operation holds the set's borrow while a callback runs, so a callback
//   may register, drop or keep subscriptions of the very set that calls it.
// - A `retain` takes the key's subscriber map out and leaves the slot marked
//   taken. A subscriber registered meanwhile goes into a fresh map beside it
//   and is not called in that pass; one dropped meanwhile is only marked and
//   leaves when the outermost pass over its key ends.
// - An inactive entry (activation not yet run) is skipped by `retain` and
//   destroyed uncalled by `remove`.
//
// Subscriber ids only grow, so a subscriber map is a vector ordered by id:
// insert appends and a pass walks in registration order.
//
// Everything here belongs to the UI thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "glint/borrow_cell.hpp"
#include "glint/callback.hpp"
#include "glint/export.hpp"

namespace glint {

// The key of sets that keep all their subscribers under one entry.
using EmptyKey = std::monostate;

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(Callback<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            Subscription old(std::move(*this));
            unsubscribe_ = std::move(other.unsubscribe_);
        }
        return *this;
    }
    // Runs the unsubscribe action, if the handle still holds one.
    GLINT_EXPORT ~Subscription();

    // Frees the unsubscribe action without running it: the registration
    // stays until its key is removed or its callback asks to leave.
    GLINT_EXPORT void detach() &&;

    // One handle whose drop unsubscribes a, then b.
    GLINT_EXPORT static Subscription join(Subscription a, Subscription b);

    std::string debug_string() const { return "Subscription"; }

private:
    Callback<void()> unsubscribe_;
};

// Switches a new entry on. It may run after the entry is gone, harmlessly.
class Activation {
public:
    explicit Activation(std::shared_ptr<bool> active) : active_(std::move(active)) {}
    void operator()() {
        if (active_) *std::exchange(active_, nullptr) = true;
    }

private:
    std::shared_ptr<bool> active_;
};

template <class Key, class Cb>
class SubscriberTable {
private:
    struct Entry {
        uint64_t id;
        std::shared_ptr<bool> active;
        std::optional<Cb> callback;  // empty once removed during a pass
    };
    using Map = std::vector<Entry>;
    // Empty while a pass has the key's map out (the mark `taken`).
    using Slot = std::optional<Map>;

    struct State {
        std::map<Key, Slot> slots;
        std::set<std::pair<Key, uint64_t>> dropped;
        // Few keys are passed over at once, so a vector beats a tree here.
        std::vector<Key> retaining;
        uint64_t next_id = 0;
    };

public:
    SubscriberTable() : state_(std::make_shared<BorrowCell<State>>()) {}
    SubscriberTable(const SubscriberTable&) = delete;
    SubscriberTable& operator=(const SubscriberTable&) = delete;

    // Registers `callback` under `key`, inactive until the returned
    // activation runs.
    std::pair<Subscription, Activation> insert(Key key, Cb callback) {
        auto active = std::make_shared<bool>(false);
        uint64_t id;
        {
            auto state = state_->borrow_mut();
            id = state->next_id++;
            Slot& slot = state->slots[key];
            if (!slot) slot.emplace();
            slot->push_back(Entry{id, active, std::move(callback)});
        }
        Subscription subscription(
            [state = state_, key = std::move(key), id]() { unsubscribe(*state, key, id); });
        return {std::move(subscription), Activation(std::move(active))};
    }

    // Calls `visit` with each active callback under `key` in registration
    // order; an answer of false removes that subscriber at once. `visit` may
    // use this set freely. A pass over a key already being passed over calls
    // nobody.
    template <class Visit>
    void retain(const Key& key, Visit&& visit) {
        Map taken;
        bool owns_retaining = false;
        {
            auto state = state_->borrow_mut();
            auto it = state->slots.find(key);
            if (it == state->slots.end() || !it->second) return;
            taken = std::move(*it->second);
            it->second.reset();
            owns_retaining = !is_retaining(*state, key);
            if (owns_retaining) state->retaining.push_back(key);
        }
        for (Entry& entry : taken) {
            if (!entry.callback || !*entry.active) continue;
            if (!visit(*entry.callback)) {
                entry.callback.reset();
                entry.active.reset();
            }
        }
        // Callbacks are destroyed only once the borrow is given back: their
        // captures may hold subscriptions of this very set.
        std::vector<Cb> doomed;
        auto state = state_->borrow_mut();
        auto it = state->slots.find(key);
        if (it != state->slots.end() && it->second) {
            for (Entry& entry : *it->second) taken.push_back(std::move(entry));
        }
        // Pairs of this key leave now; those of other keys wait for the end
        // of their own pass, which holds their entries.
        auto first = state->dropped.lower_bound({key, 0});
        auto last = first;
        for (; last != state->dropped.end() && !(key < last->first) && !(last->first < key);
             ++last) {
            auto found =
                std::lower_bound(taken.begin(), taken.end(), last->second,
                                 [](const Entry& entry, uint64_t id) { return entry.id < id; });
            if (found != taken.end() && found->id == last->second && found->callback) {
                doomed.push_back(std::move(*found->callback));
                found->callback.reset();
                found->active.reset();
            }
        }
        if (owns_retaining) {
            state->dropped.erase(first, last);
            std::erase(state->retaining, key);
        } else {
            // A pass further up holds the rest of this key's entries.
            for (auto pair = first; pair != last;) {
                bool here = std::binary_search(
                    taken.begin(), taken.end(), pair->second,
                    [](const auto& a, const auto& b) { return id_of(a) < id_of(b); });
                pair = here ? state->dropped.erase(pair) : std::next(pair);
            }
        }
        std::erase_if(taken, [](const Entry& entry) { return !entry.callback; });
        // The slot's node is reused when it is still there, so a pass over a
        // key costs no allocation.
        if (taken.empty()) {
            if (it != state->slots.end()) state->slots.erase(it);
        } else if (it != state->slots.end()) {
            it->second = std::move(taken);
        } else {
            state->slots.emplace(key, std::move(taken));
        }
    }

    // Takes the key's subscribers out; the active ones' callbacks are handed
    // out in registration order as the caller asks for them, the inactive
    // ones are destroyed uncalled. The set is not borrowed meanwhile.
    class Removed {
    public:
        std::optional<Cb> next() {
            while (pos_ < entries_.size()) {
                Entry& entry = entries_[pos_++];
                bool active = entry.active && *entry.active;
                std::optional<Cb> callback = std::move(entry.callback);
                entry.active.reset();
                if (active && callback) return callback;
            }
            return std::nullopt;
        }

    private:
        friend class SubscriberTable;
        explicit Removed(std::vector<Entry> entries) : entries_(std::move(entries)) {}
        std::vector<Entry> entries_;
        size_t pos_ = 0;
    };

    Removed remove(const Key& key) {
        Map entries;
        {
            auto state = state_->borrow_mut();
            auto it = state->slots.find(key);
            if (it == state->slots.end()) return Removed({});
            if (it->second) entries = std::move(*it->second);
            state->slots.erase(it);
        }
        return Removed(std::move(entries));
    }

    // The ids registered under `key` in the order a pass would visit them,
    // active or not; nothing while the key is taken. For tests.
    std::vector<uint64_t> subscriber_ids(const Key& key) const {
        auto state = state_->borrow();
        std::vector<uint64_t> ids;
        auto it = state->slots.find(key);
        if (it != state->slots.end() && it->second) {
            for (const Entry& entry : *it->second) ids.push_back(entry.id);
        }
        return ids;
    }
    bool has_slot(const Key& key) const { return state_->borrow()->slots.count(key) != 0; }
    bool is_empty() const { return state_->borrow()->slots.empty(); }

    static bool is_retaining(const State& state, const Key& key) {
        return std::find(state.retaining.begin(), state.retaining.end(), key) !=
               state.retaining.end();
    }
    static uint64_t id_of(const Entry& entry) { return entry.id; }
    static uint64_t id_of(uint64_t id) { return id; }

    static void unsubscribe(BorrowCell<State>& cell, const Key& key, uint64_t id) {
        std::optional<Cb> doomed;  // destroyed after the borrow is given back
        auto state = cell.borrow_mut();
        auto it = state->slots.find(key);
        if (it != state->slots.end() && it->second) {
            Map& map = *it->second;
            auto found = std::lower_bound(map.begin(), map.end(), id,
                                          [](const Entry& e, uint64_t v) { return e.id < v; });
            if (found != map.end() && found->id == id) {
                doomed = std::move(found->callback);
                map.erase(found);
                if (map.empty()) state->slots.erase(it);
                return;
            }
        }
        if (is_retaining(*state, key)) state->dropped.emplace(key, id);
    }

    std::shared_ptr<BorrowCell<State>> state_;
};

}  // namespace glint
