#include "brisel_mux/serve/session/session.hpp"

#include <algorithm>
#include <charconv>

#include "brisel_mux/serve/folder.hpp"

namespace brisel_mux::serve::session {

std::optional<uint64_t> number_of(IdKind kind, std::string_view id) {
    const std::string_view prefix = kind_prefix(kind);
    if (id.size() < 2 || !id.starts_with(prefix)) return std::nullopt;
    std::string_view digits = id.substr(prefix.size());
    if (id.size() == 2 && (digits == "+" || digits == "-")) return std::nullopt;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

Space* Session::space_at(std::string_view id) {
    for (auto& s : spaces) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

const Space* Session::space(std::string_view id) const {
    for (const auto& s : spaces) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

Space* Session::space_mut(std::string_view id) {
    return space_at(id);
}

base::Result<std::string, Refusal> Session::add_space(std::optional<std::string> label,
                                                      std::optional<std::string> folder) {
    auto id = ids.id(IdKind::Space);
    if (!id) return base::fail_with(std::move(id.error()));
    Space s;
    s.id = *id;
    s.named = label ? Named::Hand : Named::Rule;
    s.label = label ? std::move(*label) : std::to_string(spaces.size() + 1);
    s.cwd = std::move(folder);
    spaces.push_back(std::move(s));
    return std::move(*id);
}

std::string Session::place_tab(Space& space, std::string tab_id, std::optional<std::string> label,
                               PaneRec pane) {
    pane.tab = tab_id;
    Node leaf = Node::pane(pane.id);
    std::string pane_id = pane.id;
    panes.insert_or_assign(std::move(pane_id), std::move(pane));
    TabRec rec{tab_id, space.id, label ? std::move(*label) : std::to_string(space.tabs.size() + 1),
               std::move(leaf)};
    tabs.insert_or_assign(tab_id, std::move(rec));
    space.tabs.push_back(tab_id);
    cleared.reset();
    return tab_id;
}

base::Result<std::string, Refusal> Session::add_tab(std::string_view space,
                                                    std::optional<std::string> label,
                                                    PaneRec pane) {
    Space* s = space_at(space);
    if (s == nullptr) return base::fail_with(Refusal::not_found("Space", space));
    auto id = ids.id(IdKind::Tab);
    if (!id) return base::fail_with(std::move(id.error()));
    return place_tab(*s, std::move(*id), std::move(label), std::move(pane));
}

base::Result<void, Refusal> Session::add_split(std::string_view anchor, Dir dir, float ratio,
                                               PaneRec pane) {
    const auto a = panes.find(anchor);
    if (a == panes.end()) return base::fail_with(Refusal::not_found("pane", anchor));
    const std::string tab_id = a->second.tab;
    const auto t = tabs.find(tab_id);
    if (t == tabs.end()) return base::fail_with(Refusal::not_found("tab", tab_id));
    t->second.layout = t->second.layout.split_at(anchor, dir, pane.id, ratio);
    pane.tab = tab_id;
    std::string pane_id = pane.id;
    panes.insert_or_assign(std::move(pane_id), std::move(pane));
    cleared.reset();
    return {};
}

std::optional<PaneRec> Session::detach(std::string_view pane) {
    const auto p = panes.find(pane);
    if (p == panes.end()) return std::nullopt;
    PaneRec rec = std::move(p->second);
    panes.erase(p);
    remove_from_tab(rec.tab, rec.id);
    return rec;
}

void Session::remove_from_tab(std::string_view tab, std::string_view pane) {
    const auto t = tabs.find(tab);
    if (t == tabs.end()) return;
    if (auto left = t->second.layout.remove(pane)) {
        t->second.layout = std::move(*left);
        return;
    }
    const std::string tab_id = t->second.id;
    const std::string space_id = t->second.space;
    tabs.erase(t);
    const auto s = std::find_if(spaces.begin(), spaces.end(),
                                [&](const Space& sp) { return sp.id == space_id; });
    if (s == spaces.end()) return;
    std::erase(s->tabs, tab_id);
    if (s->tabs.empty()) spaces.erase(s);
}

std::optional<std::pair<std::string, const PaneRec*>> Session::pane_of_keeper(uint64_t n) const {
    if (n == 0) return std::nullopt;
    for (const auto& [id, rec] : panes) {
        if (rec.keeper == n) return std::make_pair(id, &rec);
    }
    return std::nullopt;
}

bool Session::follow_space_folder(std::string_view pane, const std::optional<std::string>& old,
                                  std::string new_folder) {
    const auto p = panes.find(pane);
    if (p == panes.end()) return false;
    const auto t = tabs.find(p->second.tab);
    if (t == tabs.end()) return false;
    Space* s = space_at(t->second.space);
    if (s == nullptr || s->tabs.empty()) return false;
    const auto first = tabs.find(s->tabs.front());
    if (first == tabs.end()) return false;
    const auto lead = first->second.layout.panes();
    if (lead.empty() || lead.front() != pane) return false;
    if (s->cwd) {
        if (!old || !folder::same_folder(*s->cwd, *old) || *s->cwd == new_folder) return false;
    } else if (old) {
        return false;
    }
    s->cwd = std::move(new_folder);
    return true;
}

std::vector<std::string> Session::tab_panes(std::string_view tab) const {
    const auto t = tabs.find(tab);
    return t == tabs.end() ? std::vector<std::string>{} : t->second.layout.panes();
}

std::vector<std::string> Session::space_panes(std::string_view space_id) const {
    std::vector<std::string> out;
    const Space* s = space(space_id);
    if (s == nullptr) return out;
    for (const auto& tab : s->tabs) {
        const auto t = tabs.find(tab);
        if (t != tabs.end()) t->second.layout.collect_panes(out);
    }
    return out;
}

std::optional<std::string> Session::space_folder(std::string_view space_id) const {
    const Space* s = space(space_id);
    if (s == nullptr) return std::nullopt;
    const auto nonempty = [](const std::optional<std::string>& f) { return f && !f->empty(); };
    if (!s->tabs.empty()) {
        if (const auto t = tabs.find(s->tabs.front()); t != tabs.end()) {
            const auto lead = t->second.layout.panes();
            if (!lead.empty()) {
                const auto p = panes.find(lead.front());
                if (p != panes.end() && nonempty(p->second.cwd)) return p->second.cwd;
            }
        }
    }
    if (nonempty(s->cwd)) return s->cwd;
    for (const auto& id : space_panes(space_id)) {
        const auto p = panes.find(id);
        if (p != panes.end() && nonempty(p->second.cwd)) return p->second.cwd;
    }
    return std::nullopt;
}

std::optional<std::string> Session::space_of_tab(std::string_view tab) const {
    const auto t = tabs.find(tab);
    if (t == tabs.end()) return std::nullopt;
    return t->second.space;
}

}  // namespace brisel_mux::serve::session
