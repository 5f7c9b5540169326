#include <algorithm>
#include <chrono>
#include <set>

#include "base/siphash.hpp"
#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session {

using base::json::Json;
using ObjectMap = std::map<std::string, Json, std::less<>>;

namespace {

// Appends a key the object does not hold yet, without searching the others.
void put(Json& object, std::string_view key, Json value) {
    object.get_ref<Json::object_t&>().emplace_back(std::string(key), std::move(value));
}

size_t pane_count(const Node& layout) {
    if (layout.pane_name() != nullptr) return 1;
    const Node::Split* split = layout.as_split();
    return pane_count(split->first) + pane_count(split->second);
}

uint64_t layout_hash(const Node& layout) {
    base::SipHasher hasher = base::sip13_hasher();
    layout.hash_into(hasher);
    return hasher.finish();
}

Json space_object(const Space& space, size_t number, const TabMap& tabs) {
    size_t panes = 0;
    for (const auto& tab : space.tabs) {
        if (auto t = tabs.find(tab); t != tabs.end()) panes += pane_count(t->second.layout);
    }
    Json out = Json::object();
    put(out, "workspace_id", space.id);
    put(out, "label", space.label);
    put(out, "number", uint64_t(number));
    put(out, "tab_count", uint64_t(space.tabs.size()));
    put(out, "pane_count", uint64_t(panes));
    put(out, "active_tab_id", space.tabs.empty() ? std::string() : space.tabs.front());
    put(out, "cwd", space.cwd ? Json(*space.cwd) : Json(nullptr));
    put(out, "tokens", tokens_client(space.tokens));
    put(out, "worktree", client_worktree(space));
    return out;
}

Json tab_object(const TabRec& tab, size_t number) {
    Json out = Json::object();
    put(out, "tab_id", tab.id);
    put(out, "workspace_id", tab.space);
    put(out, "label", tab.label);
    put(out, "number", uint64_t(number));
    put(out, "pane_count", uint64_t(pane_count(tab.layout)));
    return out;
}

// The records of one kind of object, in the groups the batch is made of.
struct Diff {
    std::vector<Json> added;
    std::vector<Json> changed;
    std::vector<Json> removed;
};

Json record(std::string_view op, std::string_view id_key, std::string_view id) {
    Json out = Json::object();
    put(out, "op", op);
    put(out, id_key, id);
    return out;
}

// The records of one kind: "workspace", "tab" or "pane".
struct Kind {
    std::string name;
    std::string id_key;
};

// One object that is there now, against what was there before, if anything.
// Answers whether it was there and equal.
bool compare_one(const Kind& kind, const std::string& id, const Json* before, const Json& now,
                 Diff& diff) {
    if (before == nullptr) {
        Json r = record(kind.name + "_added", kind.id_key, id);
        put(r, kind.name, now);
        diff.added.push_back(std::move(r));
        return false;
    }
    if (*before == now) return true;
    Json keys = Json::object();
    for (const auto& [key, value] : now.items()) {
        const auto was = before->find(key);
        if (was == before->end() || *was != value) put(keys, key, value);
    }
    if (keys.empty()) return true;
    Json r = record(kind.name + "_changed", kind.id_key, id);
    put(r, kind.name, std::move(keys));
    diff.changed.push_back(std::move(r));
    return false;
}

// Compares the new objects in `visit` order, then names the old ids that
// went, in id order.
void compare_in_order(const Kind& kind, const ObjectMap& old_map, const ObjectMap& new_map,
                      const std::vector<std::string>& visit, Diff& diff) {
    std::set<std::string_view> visited;
    for (const auto& id : visit) {
        if (!visited.insert(id).second) continue;
        const auto now = new_map.find(id);
        if (now == new_map.end()) continue;
        const auto before = old_map.find(id);
        (void)compare_one(kind, id, before == old_map.end() ? nullptr : &before->second,
                          now->second, diff);
    }
    for (const auto& [id, value] : old_map) {
        if (!new_map.contains(id))
            diff.removed.push_back(record(kind.name + "_removed", kind.id_key, id));
    }
}

// The same in id order, walking both maps side by side.
void compare_by_id(const Kind& kind, const ObjectMap& old_map, const ObjectMap& new_map,
                   Diff& diff) {
    auto before = old_map.begin();
    for (const auto& [id, now] : new_map) {
        for (; before != old_map.end() && before->first < id; ++before) {
            diff.removed.push_back(record(kind.name + "_removed", kind.id_key, before->first));
        }
        const bool kept = before != old_map.end() && before->first == id;
        (void)compare_one(kind, id, kept ? &before->second : nullptr, now, diff);
        if (kept) ++before;
    }
    for (; before != old_map.end(); ++before) {
        diff.removed.push_back(record(kind.name + "_removed", kind.id_key, before->first));
    }
}

}  // namespace

namespace {

// Everything of the view but the panes.
SessionView frame_of(const Session& s) {
    const auto& spaces = s.spaces;
    const auto& tabs = s.tabs;
    SessionView v;
    v.order.reserve(spaces.size());
    for (size_t i = 0; i < spaces.size(); ++i) {
        const Space& sp = spaces[i];
        v.order.push_back(sp.id);
        v.spaces.insert_or_assign(sp.id, space_object(sp, i + 1, tabs));
        for (size_t n = 0; n < sp.tabs.size(); ++n) {
            const auto t = tabs.find(sp.tabs[n]);
            if (t == tabs.end()) continue;
            v.tabs.insert_or_assign(t->first, tab_object(t->second, n + 1));
            v.layout_hashes.insert_or_assign(t->first, layout_hash(t->second.layout));
        }
    }
    return v;
}

}  // namespace

SessionView Session::view() const {
    SessionView v = frame_of(*this);
    for (const auto& [id, p] : panes) {
        v.panes.emplace_hint(v.panes.end(), id, pane_object(tabs, p, *agent_rules));
    }
    return v;
}

std::optional<Json> Session::space_json(std::string_view id) const {
    for (size_t i = 0; i < spaces.size(); ++i) {
        if (spaces[i].id == id) return space_object(spaces[i], i + 1, tabs);
    }
    return std::nullopt;
}

std::optional<Json> Session::tab_json(std::string_view id) const {
    const auto t = tabs.find(id);
    if (t == tabs.end()) return std::nullopt;
    const Space* sp = space(t->second.space);
    if (sp == nullptr) return std::nullopt;
    const auto at = std::find(sp->tabs.begin(), sp->tabs.end(), id);
    if (at == sp->tabs.end()) return std::nullopt;
    return tab_object(t->second, size_t(at - sp->tabs.begin()) + 1);
}

std::optional<Json> Session::pane_json(std::string_view id, base::MonoTime now) const {
    const auto p = panes.find(id);
    if (p == panes.end()) return std::nullopt;
    Json out = pane_object(tabs, p->second, *agent_rules);
    out["telemetry"] = pane_telemetry(p->second, now);
    return out;
}

Json Session::snapshot(std::string_view version, base::MonoTime now) const {
    SessionView v = view();
    Json workspaces = Json::array();
    Json tab_list = Json::array();
    Json pane_list = Json::array();
    for (const auto& id : v.order) workspaces.push_back(v.spaces.at(id));
    for (const auto& sp : spaces) {
        for (const auto& tab : sp.tabs) {
            if (auto t = v.tabs.find(tab); t != v.tabs.end()) tab_list.push_back(t->second);
        }
    }
    for (const auto& sp : spaces) {
        for (const auto& tab : sp.tabs) {
            const auto t = tabs.find(tab);
            if (t == tabs.end()) continue;
            for (const auto& name : t->second.layout.panes()) {
                auto object = v.panes.find(name);
                if (object == v.panes.end()) continue;
                Json pane = std::move(object->second);
                pane["telemetry"] = pane_telemetry(panes.find(name)->second, now);
                pane_list.push_back(std::move(pane));
            }
        }
    }
    Json out = Json::object();
    put(out, "version", version);
    put(out, "protocol", 0);
    put(out, "workspaces", std::move(workspaces));
    put(out, "tabs", std::move(tab_list));
    put(out, "panes", std::move(pane_list));
    return out;
}

std::optional<Json> Session::layout_snapshot(std::string_view tab) const {
    const auto t = tabs.find(tab);
    if (t == tabs.end() || space(t->second.space) == nullptr) return std::nullopt;
    return layout::layout_snapshot(t->second.space, t->first, t->second.layout);
}

std::optional<Batch> Session::commit(std::vector<Json> extra, base::MonoTime now) {
    for (auto& [id, p] : panes) p.settle(*agent_rules);
    SessionView old = std::exchange(published, frame_of(*this));
    SessionView& fresh = published;

    Diff spaces_diff;
    Diff tabs_diff;
    Diff panes_diff;
    compare_in_order({"workspace", "workspace_id"}, old.spaces, fresh.spaces, fresh.order,
                     spaces_diff);
    compare_by_id({"tab", "tab_id"}, old.tabs, fresh.tabs, tabs_diff);

    // The panes, the bulk of the view: each object is built and compared at
    // once with the published one, which is kept, node and all, when they
    // are equal. The result is the same as building the whole view first,
    // but the view is not copied through memory on every commit.
    const Kind pane_kind{"pane", "pane_id"};
    auto before = old.panes.begin();
    const auto went = [&](const std::string& id) {
        panes_diff.removed.push_back(record("pane_removed", "pane_id", id));
    };
    for (const auto& [id, p] : panes) {
        for (; before != old.panes.end() && before->first < id; ++before) went(before->first);
        Json now_object = pane_object(tabs, p, *agent_rules);
        const bool kept = before != old.panes.end() && before->first == id;
        if (compare_one(pane_kind, id, kept ? &before->second : nullptr, now_object, panes_diff)) {
            fresh.panes.insert(fresh.panes.end(), old.panes.extract(before++));
            continue;
        }
        if (kept) ++before;
        fresh.panes.emplace_hint(fresh.panes.end(), id, std::move(now_object));
    }
    for (; before != old.panes.end(); ++before) went(before->first);

    std::vector<Json> ops;
    for (Diff* d : {&spaces_diff, &tabs_diff, &panes_diff}) {
        std::move(d->added.begin(), d->added.end(), std::back_inserter(ops));
    }
    for (Diff* d : {&spaces_diff, &tabs_diff, &panes_diff}) {
        std::move(d->changed.begin(), d->changed.end(), std::back_inserter(ops));
    }
    for (Diff* d : {&panes_diff, &tabs_diff, &spaces_diff}) {
        std::move(d->removed.begin(), d->removed.end(), std::back_inserter(ops));
    }

    // Only a move reorders: Spaces that came or went alone do not.
    std::vector<std::string> expected;
    for (const auto& id : old.order) {
        if (fresh.spaces.contains(id)) expected.push_back(id);
    }
    for (const auto& id : fresh.order) {
        if (!old.spaces.contains(id)) expected.push_back(id);
    }
    if (expected != fresh.order) {
        Json r = Json::object();
        r["op"] = "workspaces_reordered";
        r["order"] = fresh.order;
        ops.push_back(std::move(r));
    }

    for (const auto& [tab, hash] : fresh.layout_hashes) {
        const auto before = old.layout_hashes.find(tab);
        if (before != old.layout_hashes.end() && before->second == hash) continue;
        Json r = record("layout_changed", "tab_id", tab);
        const Json& object = fresh.tabs.at(tab);
        const auto space = object.find("workspace_id");
        r["workspace_id"] = space == object.end() ? Json(nullptr) : *space;
        ops.push_back(std::move(r));
    }

    std::move(extra.begin(), extra.end(), std::back_inserter(ops));
    if (ops.empty()) return std::nullopt;

    rev += 1;
    for (Json& r : ops) {
        Json* object = &r;
        if (r.value("op", Json()) == "pane_added") {
            const auto inner = r.find("pane");
            if (inner == r.end()) continue;
            object = &*inner;
        }
        if (!object->is_object() || !object->contains("telemetry")) continue;
        const auto id = object->find("pane_id");
        if (id == object->end() || !id->is_string()) continue;
        const auto p = panes.find(id->get_ref<const std::string&>());
        if (p == panes.end()) continue;
        (*object)["telemetry"] = pane_telemetry(p->second, now);
    }
    held_ops += ops.size();
    deltas.push_back(Delta{ops, rev, now});
    while (held_ops > DELTA_RING_OPS && !deltas.empty()) {
        held_ops -= deltas.front().ops.size();
        deltas.pop_front();
    }
    return Batch{rev, std::move(ops)};
}

std::optional<std::vector<Batch>> Session::since(uint64_t v, base::MonoTime now) const {
    if (v > rev) return std::nullopt;
    if (v == rev) return std::vector<Batch>{};
    if (deltas.empty() || v + 1 < deltas.front().seq) return std::nullopt;
    std::vector<Batch> out;
    for (const Delta& d : deltas) {
        if (d.seq <= v) continue;
        Batch b{d.seq, d.ops};
        if (age_telemetry) {
            const auto elapsed = std::chrono::duration_cast<base::Millis>(now - d.at).count();
            age_telemetry(b.ops, elapsed < 0 ? 0 : uint64_t(elapsed));
        }
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace brisel_mux::serve::session
