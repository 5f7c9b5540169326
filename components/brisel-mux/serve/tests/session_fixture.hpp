// Shared by the session tests: small builders and whole-model checks.
#pragma once

#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session::testing {

// A fresh shell pane record; its keeper number is its id's number.
inline PaneRec pane_rec(const std::string& id) {
    return PaneRec(id, "", number_of(IdKind::Spawn, id).value_or(0), PaneKind::Shell);
}

// A pane with the next pane id of the session's book.
inline PaneRec new_pane(Session& s) {
    auto ids = Session::new_pane_ids(s.ids);
    return PaneRec(ids ? ids->first : "p?", "", ids ? ids->second : 0, PaneKind::Shell);
}

// Everything the operations may change, as one text, so that "left as it
// was" is one comparison.
inline std::string describe(const Session& s) {
    std::string out;
    for (const auto& sp : s.spaces) {
        out += fmt::format("space {} \"{}\" named={} cwd={} tabs=[{}] tokens={}\n", sp.id, sp.label,
                           int(sp.named), sp.cwd.value_or("-"), fmt::join(sp.tabs, ","),
                           base::json::dump(tokens_persisted(sp.tokens)));
    }
    for (const auto& [id, t] : s.tabs) {
        out += fmt::format("tab {} in {} \"{}\" {}\n", id, t.space, t.label,
                           base::json::dump(t.layout.to_json()));
    }
    for (const auto& [id, p] : s.panes) {
        out += fmt::format("pane {} in {} label={} cwd={} tokens={}\n", id, p.tab,
                           p.label.value_or("-"), p.cwd.value_or("-"),
                           base::json::dump(tokens_persisted(p.tokens)));
    }
    if (s.cleared) out += fmt::format("cleared by {} at {}\n", s.cleared->by, s.cleared->at_ms);
    return out;
}

// The first broken invariant of the model, or "" when all three hold.
inline std::string broken_invariant(const Session& s) {
    std::set<std::string> listed;
    for (const auto& sp : s.spaces) {
        if (sp.tabs.empty()) return fmt::format("Space {} has no tab", sp.id);
        for (const auto& tab : sp.tabs) {
            if (!listed.insert(tab).second) return fmt::format("tab {} is listed twice", tab);
            const auto t = s.tabs.find(tab);
            if (t == s.tabs.end()) return fmt::format("Space {} lists unknown tab {}", sp.id, tab);
            if (t->second.space != sp.id) {
                return fmt::format("tab {} names Space {}, listed by {}", tab, t->second.space,
                                   sp.id);
            }
        }
    }
    std::set<std::string> laid_out;
    for (const auto& [id, t] : s.tabs) {
        if (!listed.contains(id)) return fmt::format("tab {} is listed by no Space", id);
        const auto names = t.layout.panes();
        if (names.empty()) return fmt::format("tab {} has an empty layout", id);
        for (const auto& name : names) {
            if (!laid_out.insert(name).second)
                return fmt::format("pane {} is laid out twice", name);
            if (!s.panes.contains(name))
                return fmt::format("tab {} names unknown pane {}", id, name);
        }
    }
    for (const auto& [id, p] : s.panes) {
        const auto t = s.tabs.find(p.tab);
        if (t == s.tabs.end() || !t->second.layout.contains(id)) {
            return fmt::format("pane {} is not in its tab {}", id, p.tab);
        }
    }
    return "";
}

}  // namespace brisel_mux::serve::session::testing
