#include "brisel_mux/serve/verbs/group_close.hpp"

#include "brisel_mux/serve/verbs/close.hpp"
#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;

control::Outcome tab_close(brain::Brain& brain, const Json& params) {
    auto tab = params::required_text(params, params::TAB);
    if (!tab) return tab.error();
    std::vector<std::string> panes;
    {
        auto ref = brain.plane();
        const auto& session = ref.plane.session();
        if (!session.tabs.contains(*tab)) return params::not_found("tab", *tab);
        panes = session.tab_panes(*tab);
    }
    // A pane closed by somebody else in between is skipped by the close.
    return close_panes(brain, panes, grace_param(params), "tab.close");
}

control::Outcome space_close(brain::Brain& brain, const Json& params) {
    auto space = params::required_text(params, params::SPACE);
    if (!space) return space.error();
    std::vector<std::string> panes;
    {
        auto ref = brain.plane();
        const auto& session = ref.plane.session();
        if (!session.space(*space)) return params::not_found("Space", *space);
        panes = session.space_panes(*space);
    }
    return close_panes(brain, panes, grace_param(params), "space.close");
}

}  // namespace brisel_mux::serve::verbs
