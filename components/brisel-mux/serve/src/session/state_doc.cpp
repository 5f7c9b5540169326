// Writing the state document: the session as state.json holds it.
//
// Keys are inserted in the order the file keeps them; optional texts the
// format allows as null are written as null, the pane's later keys only
// when they hold something.
#include <chrono>
#include <limits>

#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session {

using base::json::Json;

namespace {

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

std::string_view named_word(Named named) {
    switch (named) {
        case Named::Hand:
            return "hand";
        case Named::Rule:
            return "rule";
        case Named::Unset:
            break;
    }
    return {};
}

// The wall-clock milliseconds of the monotonic instant `at`, given that
// `now` is `now_ms`; 0 for an instant before the epoch.
uint64_t wall_ms_of(base::MonoTime at, base::MonoTime now, uint64_t now_ms) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    if (at <= now) {
        const auto elapsed = uint64_t(duration_cast<milliseconds>(now - at).count());
        return elapsed > now_ms ? 0 : now_ms - elapsed;
    }
    const auto ahead = uint64_t(duration_cast<milliseconds>(at - now).count());
    return ahead > std::numeric_limits<uint64_t>::max() - now_ms
               ? std::numeric_limits<uint64_t>::max()
               : now_ms + ahead;
}

Json stored_space(const Session& s, const Space& space) {
    Json out = Json::object();
    out["id"] = space.id;
    out["label"] = space.label;
    const std::string_view named = named_word(space.named);
    out["named"] = named.empty() ? Json(nullptr) : Json(named);
    out["cwd"] = text_or_null(space.cwd);
    out["tokens"] = tokens_persisted(space.tokens);
    out["worktree"] = space.worktree ? *space.worktree : Json(nullptr);
    Json tabs = Json::array();
    for (const auto& id : space.tabs) {
        const auto t = s.tabs.find(id);
        if (t == s.tabs.end()) continue;
        Json tab = Json::object();
        tab["id"] = t->second.id;
        tab["label"] = t->second.label;
        tab["layout"] = t->second.layout.to_json();
        tabs.push_back(std::move(tab));
    }
    out["tabs"] = std::move(tabs);
    return out;
}

Json stored_pane(const PaneRec& p, const AgentRules& rules, base::MonoTime now, uint64_t now_ms) {
    Json out = Json::object();
    out["id"] = p.id;
    out["tab"] = p.tab;
    out["keeper"] = p.keeper;
    out["kind"] = kind_word(p.kind);
    out["label"] = text_or_null(p.label);
    out["cwd"] = text_or_null(p.cwd);
    out["foreground_cwd"] = text_or_null(p.foreground_cwd);
    out["agent"] = text_or_null(p.agent);
    out["agent_session"] = p.agent_session ? *p.agent_session : Json(nullptr);
    out["seen"] = p.seen;
    out["tokens"] = tokens_persisted(p.tokens);
    if (p.kind == PaneKind::Argv && p.keep_argv && !p.argv.empty()) {
        out["argv"] = p.argv;
        out["keep_argv"] = true;
    }
    if (p.layers.spawn) out["spawn_agent"] = *p.layers.spawn;
    if (p.layers.hook) {
        Json hook = Json::object();
        hook["label"] = *p.layers.hook;
        hook["source"] = p.layers.hook_source;
        out["hook"] = std::move(hook);
    }
    if (p.hook_state) out["agent_status"] = *p.hook_state;
    if (p.hook_full && p.hook_at) out["hook_at_ms"] = wall_ms_of(*p.hook_at, now, now_ms);
    if (!p.report_seqs.empty()) {
        Json seqs = Json::object();
        for (const auto& [name, seq] : p.report_seqs) seqs[name] = seq;
        out["report_seqs"] = std::move(seqs);
    }
    if (p.layers.argv) out["argv_agent"] = *p.layers.argv;
    if (p.wake) out["wake"] = true;
    if (p.resume_waiting) out["resume_waiting"] = true;
    if (p.agent_cwd) out["agent_cwd"] = *p.agent_cwd;
    if (auto flags = p.resume_flags_now(rules); !flags.empty()) {
        out["resume_flags"] = std::move(flags);
    }
    return out;
}

}  // namespace

Json Session::persisted(const AgentRules& rules, base::MonoTime now, uint64_t now_ms) const {
    Json doc = Json::object();
    doc["format"] = STATE_FORMAT;
    doc["instance_uuid"] = ids.instance_uuid;
    doc["keeper_boot_id"] = keeper_boot_id;
    doc["counters"] = ids.next_numbers();
    if (cleared) {
        Json c = Json::object();
        c["by"] = cleared->by;
        c["at_ms"] = cleared->at_ms;
        doc["cleared"] = std::move(c);
    } else {
        doc["cleared"] = nullptr;
    }
    doc["theme"] = theme ? *theme : Json(nullptr);
    doc["shell"] = shell ? Json(*shell) : Json(nullptr);
    Json list = Json::array();
    for (const auto& space : spaces) list.push_back(stored_space(*this, space));
    doc["spaces"] = std::move(list);
    list = Json::array();
    for (const auto& [id, pane] : panes) list.push_back(stored_pane(pane, rules, now, now_ms));
    doc["panes"] = std::move(list);
    return doc;
}

}  // namespace brisel_mux::serve::session
