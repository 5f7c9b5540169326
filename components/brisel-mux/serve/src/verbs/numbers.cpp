#include "brisel_mux/serve/verbs/numbers.hpp"

#include <fmt/format.h>

#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs {

std::optional<std::string> pane_id_of(brain::Brain& brain, uint64_t number) {
    auto ref = brain.plane();
    auto found = ref.plane.session().pane_of_keeper(number);
    if (!found) return std::nullopt;
    return found->first;
}

std::optional<uint64_t> keeper_number(brain::Brain& brain, std::string_view id) {
    auto ref = brain.plane();
    const auto& panes = ref.plane.session().panes;
    auto it = panes.find(id);
    if (it == panes.end() || it->second.keeper == 0) return std::nullopt;
    return it->second.keeper;
}

base::Result<uint64_t, control::Failure> live_number(brain::Brain& brain, std::string_view id) {
    uint64_t number = 0;
    {
        auto ref = brain.plane();
        const auto& panes = ref.plane.session().panes;
        auto it = panes.find(id);
        if (it == panes.end()) return base::fail_with(params::not_found("pane", id));
        number = it->second.keeper;
    }
    if (number == 0) {
        return base::fail_with(
            control::Failure{"failed", fmt::format("{} is asleep: its program is not running", id)});
    }
    return number;
}

base::Result<std::shared_ptr<pane::Pane>, control::Failure> live_pane(
    brain::Brain& brain, const base::json::Json& request) {
    auto id = params::required_text(request, params::PANE);
    if (!id) return base::fail_with(id.error());
    auto number = live_number(brain, *id);
    if (!number) return base::fail_with(number.error());
    auto pane = brain.pane(*number);
    if (!pane) return base::fail_with(params::not_found("pane", *id));
    return pane;
}

}  // namespace brisel_mux::serve::verbs
