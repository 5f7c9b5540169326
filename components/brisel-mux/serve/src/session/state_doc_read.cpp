// Reading the state document back into a session.
//
// Only the format tag and the instance uuid can fail the reading. Anything
// else that is malformed is read with its default or skipped element by
// element, and the repair at the end makes tabs and panes agree again, so
// a hand-edited or damaged file still gives a session that keeps its
// invariants.
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session {

using base::json::Json;

namespace {

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<uint64_t> unsigned_at(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
    return v->get<uint64_t>();
}

std::optional<bool> bool_at(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

const Json& array_at(const Json& object, std::string_view key) {
    static const Json empty = Json::array();
    const Json* v = member(object, key);
    return v != nullptr && v->is_array() ? *v : empty;
}

// The text elements of the array at `key`, others skipped.
std::vector<std::string> texts_at(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& e : array_at(object, key)) {
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

uint64_t plus_one(uint64_t n) {
    return n == std::numeric_limits<uint64_t>::max() ? n : n + 1;
}

// The highest number of each counter the document names, plus one.
struct Maxima {
    std::array<uint64_t, 3> at{0, 0, 0};
    void see(IdKind kind, uint64_t n) {
        at[size_t(kind)] = std::max(at[size_t(kind)], plus_one(n));
    }
    void see_id(IdKind kind, std::string_view id) {
        if (const auto n = number_of(kind, id)) see(kind, *n);
    }
};

void read_top(Session& s, const Json& doc) {
    s.keeper_boot_id = text_at(doc, "keeper_boot_id").value_or("");
    if (const Json* theme = member(doc, "theme"); theme != nullptr && !theme->is_null()) {
        s.theme = *theme;
    }
    if (const Json* shell = member(doc, "shell");
        shell != nullptr && shell->is_array() &&
        std::all_of(shell->begin(), shell->end(), [](const Json& e) { return e.is_string(); })) {
        s.shell = shell->get<std::vector<std::string>>();
    }
    if (const Json* c = member(doc, "cleared")) {
        auto by = text_at(*c, "by");
        const auto at = unsigned_at(*c, "at_ms");
        if (by && at) s.cleared = Cleared{std::move(*by), *at};
    }
}

void read_spaces(Session& s, const Json& doc, uint64_t now_ms, Maxima& max) {
    for (const auto& e : array_at(doc, "spaces")) {
        auto id = text_at(e, "id");
        if (!id) continue;
        max.see_id(IdKind::Space, *id);
        Space space;
        space.id = std::move(*id);
        space.label = text_at(e, "label").value_or("");
        space.named = named_stored(text_at(e, "named"), space.label);
        space.cwd = text_at(e, "cwd");
        if (const Json* tokens = member(e, "tokens")) {
            space.tokens = tokens_from_persisted(*tokens, now_ms);
        }
        if (const Json* tree = member(e, "worktree"); tree != nullptr && !tree->is_null()) {
            space.worktree = *tree;
        }
        for (const auto& t : array_at(e, "tabs")) {
            auto tab_id = text_at(t, "id");
            const Json* layout_json = member(t, "layout");
            if (!tab_id || layout_json == nullptr) continue;
            auto layout = Node::from_json(*layout_json);
            if (!layout) continue;
            max.see_id(IdKind::Tab, *tab_id);
            space.tabs.push_back(*tab_id);
            TabRec rec{*tab_id, space.id, text_at(t, "label").value_or(""), std::move(*layout)};
            s.tabs.insert_or_assign(std::move(*tab_id), std::move(rec));
        }
        s.spaces.push_back(std::move(space));
    }
}

// The monotonic instant `age_ms` before `now`, when it can be represented.
std::optional<base::MonoTime> before(base::MonoTime now, uint64_t age_ms) {
    using Rep = base::MonoTime::duration::rep;
    constexpr auto ns_per_ms = Rep(
        std::chrono::duration_cast<base::MonoTime::duration>(std::chrono::milliseconds(1)).count());
    const Rep since_epoch = now.time_since_epoch().count();
    if (age_ms > uint64_t(std::numeric_limits<Rep>::max() / ns_per_ms)) return std::nullopt;
    const Rep age = Rep(age_ms) * ns_per_ms;
    if (since_epoch < std::numeric_limits<Rep>::min() + age) return std::nullopt;
    return now - base::MonoTime::duration(age);
}

std::optional<PaneRec> read_pane(const Json& e, const AgentRules& rules, base::MonoTime now,
                                 uint64_t now_ms, Maxima& max) {
    auto id = text_at(e, "id");
    auto tab = text_at(e, "tab");
    if (!id || !tab) return std::nullopt;
    const uint64_t keeper = unsigned_at(e, "keeper").value_or(0);
    PaneKind kind = PaneKind::Shell;
    if (const auto word = text_at(e, "kind"); word == "agent") {
        kind = PaneKind::Agent;
    } else if (word == "argv") {
        kind = PaneKind::Argv;
    }
    max.see_id(IdKind::Spawn, *id);
    max.see(IdKind::Spawn, keeper);

    PaneRec p(std::move(*id), std::move(*tab), keeper, kind);
    const bool live = keeper != 0;
    p.label = text_at(e, "label");
    p.cwd = text_at(e, "cwd");
    if (live) p.foreground_cwd = text_at(e, "foreground_cwd");
    p.agent_cwd = text_at(e, "agent_cwd");
    p.layers.restored = text_at(e, "agent");
    p.layers.spawn = text_at(e, "spawn_agent");
    p.layers.argv = text_at(e, "argv_agent");
    if (!live) p.wake = bool_at(e, "wake").value_or(false);
    p.resume_flags = texts_at(e, "resume_flags");
    p.resume_waiting = bool_at(e, "resume_waiting").value_or(false);
    bool hooked = false;
    if (live) {
        if (const Json* hook = member(e, "hook")) {
            auto label = text_at(*hook, "label");
            auto source = text_at(*hook, "source");
            if (label && source) {
                p.layers.hook = std::move(*label);
                p.layers.hook_source = std::move(*source);
                hooked = true;
            }
        }
        if (const Json* seqs = member(e, "report_seqs"); seqs != nullptr && seqs->is_object()) {
            for (const auto& [name, seq] : seqs->items()) {
                if (seq.is_number_unsigned()) p.report_seqs[name] = seq.get<uint64_t>();
            }
        }
    }
    (void)p.refresh_agent(rules, now);

    if (hooked) {
        const auto word = text_at(e, "agent_status");
        if (word == "working" || word == "blocked" || word == "unknown" || word == "idle") {
            p.hook_state = word;
            if (const auto at = unsigned_at(e, "hook_at_ms")) {
                const uint64_t age = now_ms > *at ? now_ms - *at : 0;
                if (const auto moment = before(now, age)) {
                    p.hook_at = *moment;
                    p.hook_full = true;
                }
            }
        }
    }
    if (const Json* bound = member(e, "agent_session"); bound != nullptr && bound->is_object()) {
        static constexpr std::array<std::string_view, 4> KEYS = {"source", "agent", "kind",
                                                                 "value"};
        const bool whole = std::all_of(KEYS.begin(), KEYS.end(), [&](std::string_view key) {
            const Json* v = member(*bound, key);
            return v != nullptr && v->is_string();
        });
        if (whole) p.agent_session = *bound;
    }
    p.seen = bool_at(e, "seen").value_or(true);
    if (const Json* tokens = member(e, "tokens")) p.tokens = tokens_from_persisted(*tokens, now_ms);
    if (kind == PaneKind::Argv) {
        p.keep_argv = bool_at(e, "keep_argv") == true;
        if (p.keep_argv) p.argv = texts_at(e, "argv");
    }
    return p;
}

// Makes Spaces, tabs and panes agree. A document this brain wrote needs
// none of it; a damaged one loses only what cannot be placed.
void repair(Session& s) {
    // A Space id is used once: a later Space with the same id goes.
    std::set<std::string, std::less<>> space_ids;
    std::erase_if(s.spaces, [&](const Space& sp) { return !space_ids.insert(sp.id).second; });
    // A tab belongs to the Space its record names, listed there once; a
    // record no Space lists goes.
    std::set<std::string, std::less<>> listed;
    for (auto& sp : s.spaces) {
        std::erase_if(sp.tabs, [&](const std::string& tab) {
            const auto t = s.tabs.find(tab);
            return t == s.tabs.end() || t->second.space != sp.id || !listed.insert(tab).second;
        });
    }
    std::erase_if(s.tabs, [&](const auto& entry) { return !listed.contains(entry.first); });

    // Every (tab, pane) pair the layouts name, tabs in id order.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::pair<std::string_view, std::string_view>> named;
    std::set<std::string, std::less<>> twice;  // panes laid out twice in their own tab
    for (const auto& [tab, rec] : s.tabs) {
        std::set<std::string, std::less<>> here;
        for (auto& pane : rec.layout.panes()) {
            if (!here.insert(pane).second) twice.insert(pane);
            pairs.emplace_back(tab, std::move(pane));
        }
    }
    for (const auto& [tab, pane] : pairs) named.emplace(tab, pane);
    std::erase_if(s.panes, [&](const auto& entry) {
        const PaneRec& p = entry.second;
        if (twice.contains(p.id)) return true;
        return !named.contains({p.tab, p.id});
    });
    for (const auto& [tab, pane] : pairs) {
        const auto p = s.panes.find(pane);
        if (p == s.panes.end() || p->second.tab != tab) s.remove_from_tab(tab, pane);
    }
    std::erase_if(s.spaces, [](const Space& sp) { return sp.tabs.empty(); });
}

}  // namespace

base::Result<Session> Session::from_persisted(const Json& document, IdBook ids,
                                              const AgentRules& rules, base::MonoTime now,
                                              uint64_t now_ms) {
    if (text_at(document, "format") != STATE_FORMAT) {
        return base::fail(base::Error::invalid_data("not a state file of this brain's"));
    }
    if (const auto uuid = text_at(document, "instance_uuid"); uuid && *uuid != ids.instance_uuid) {
        return base::fail(base::Error::invalid_data(fmt::format(
            "the state is instance {}'s, the counters {}'s", *uuid, ids.instance_uuid)));
    }
    Session s(std::move(ids));
    Maxima max;
    read_top(s, document);
    read_spaces(s, document, now_ms, max);
    for (const auto& e : array_at(document, "panes")) {
        if (auto p = read_pane(e, rules, now, now_ms, max)) {
            std::string id = p->id;
            s.panes.insert_or_assign(std::move(id), std::move(*p));
        }
    }
    repair(s);
    const Json* counters = member(document, "counters");
    for (const IdKind kind : ID_KINDS) {
        uint64_t n = max.at[size_t(kind)];
        if (counters != nullptr)
            n = std::max(n, unsigned_at(*counters, kind_name(kind)).value_or(0));
        s.ids.at_least(kind, n);
    }
    // Clients start from what was loaded: the first commit publishes only
    // what changed after it.
    s.published = s.view();
    return s;
}

}  // namespace brisel_mux::serve::session
