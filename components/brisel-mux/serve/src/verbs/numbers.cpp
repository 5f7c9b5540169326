#include "brisel_mux/serve/verbs/numbers.hpp"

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

}  // namespace brisel_mux::serve::verbs
