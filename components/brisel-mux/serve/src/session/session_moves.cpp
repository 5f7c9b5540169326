// Moving a pane between tabs: `join` and `break_out`.
#include <algorithm>

#include <fmt/format.h>

#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session {

base::Result<void, Refusal> Session::join(std::string_view pane, std::string_view tab,
                                          std::optional<std::string_view> target, Dir dir) {
    const auto p = panes.find(pane);
    if (p == panes.end()) return base::fail_with(Refusal::not_found("pane", pane));
    const std::string current = p->second.tab;
    const auto dest = tabs.find(tab);
    if (dest == tabs.end()) return base::fail_with(Refusal::not_found("tab", tab));
    const auto dest_panes = dest->second.layout.panes();
    if (current == tab && dest_panes.size() == 1) {
        return base::fail_with(Refusal::bad_params("the pane is already the whole of that tab"));
    }
    std::string anchor;
    if (target) {
        if (*target == pane || !dest->second.layout.contains(*target)) {
            return base::fail_with(
                Refusal::bad_params(fmt::format("{} is not another pane of {}", *target, tab)));
        }
        anchor = *target;
    } else {
        const auto other = std::find_if(dest_panes.begin(), dest_panes.end(),
                                        [&](const std::string& name) { return name != pane; });
        if (other == dest_panes.end()) {
            return base::fail_with(Refusal::bad_params("the tab has no other pane"));
        }
        anchor = *other;
    }
    const std::string dest_id = dest->first;
    remove_from_tab(current, pane);
    // The destination still stands: it is another tab, or this one with
    // another pane left in it.
    TabRec& rec = tabs.at(dest_id);
    rec.layout = rec.layout.split_at(anchor, dir, pane, 0.5f);
    panes.at(std::string(pane)).tab = dest_id;
    return {};
}

base::Result<std::string, Refusal> Session::break_out(std::string_view pane,
                                                      std::optional<std::string_view> space_id,
                                                      std::optional<std::string> label) {
    const auto p = panes.find(pane);
    if (p == panes.end()) return base::fail_with(Refusal::not_found("pane", pane));
    const std::string tab_id = p->second.tab;
    const auto t = tabs.find(tab_id);
    if (t == tabs.end()) return base::fail_with(Refusal::not_found("tab", tab_id));
    const std::string dest = space_id ? std::string(*space_id) : t->second.space;
    Space* target = space_at(dest);
    if (target == nullptr) return base::fail_with(Refusal::not_found("Space", dest));
    if (t->second.layout.panes().size() == 1 && dest == t->second.space) {
        return base::fail_with(Refusal::bad_params("the pane is already a tab of its own"));
    }
    // The detach must not take the destination with it: that happens when
    // the pane's tab is left empty and was the last tab of the destination.
    const bool tab_goes = !t->second.layout.remove(pane).has_value();
    const bool space_goes =
        tab_goes && t->second.space == dest &&
        std::all_of(target->tabs.begin(), target->tabs.end(),
                    [&](const std::string& listed) { return listed == tab_id; });
    if (space_goes) return base::fail_with(Refusal::bad_params("the Space would be left empty"));
    // The new tab's id comes before the detach, so that a failed ids.json
    // write leaves the pane where it was.
    auto new_tab = ids.id(IdKind::Tab);
    if (!new_tab) return base::fail_with(std::move(new_tab.error()));
    auto rec = detach(pane);
    if (!rec) return base::fail_with(Refusal::not_found("pane", pane));
    // Removing another Space may have moved this one in the list.
    target = space_at(dest);
    return place_tab(*target, std::move(*new_tab), std::move(label), std::move(*rec));
}

}  // namespace brisel_mux::serve::session
