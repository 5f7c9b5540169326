#include "brisel_mux/serve/verbs/rename.hpp"

#include <algorithm>
#include <map>

#include "brisel_mux/serve/verbs/edit.hpp"
#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;

control::Outcome rename(brain::Brain& brain, const Json& params, std::string_view kind) {
    auto label = params::text(params, "label");
    auto failure =
        session_edit(brain, [&](session::Session& session) -> std::optional<control::Failure> {
            if (kind == "tab") {
                auto id = params::required_text(params, params::TAB);
                if (!id) return id.error();
                auto it = session.tabs.find(*id);
                if (it == session.tabs.end()) return params::not_found("tab", *id);
                it->second.label = label.value_or("");
                return std::nullopt;
            }
            if (kind == "space") {
                auto id = params::required_text(params, params::SPACE);
                if (!id) return id.error();
                auto* space = session.space_mut(*id);
                if (!space) return params::not_found("Space", *id);
                space->label = label.value_or("");
                space->named = session::Named::Hand;
                return std::nullopt;
            }
            auto id = params::required_text(params, params::PANE);
            if (!id) return id.error();
            auto it = session.panes.find(*id);
            if (it == session.panes.end()) return params::not_found("pane", *id);
            if (label && !label->empty()) {
                it->second.label = *label;
            } else {
                it->second.label.reset();
            }
            return std::nullopt;
        });
    if (failure) return *failure;
    return Json::object();
}

control::Outcome space_reorder(brain::Brain& brain, const Json& params) {
    auto order = params::text_list(params, "order");
    if (!order) return order.error();
    if (!*order) return params::bad_params("order is missing");
    std::map<std::string, size_t, std::less<>> place;
    for (size_t i = 0; i < (*order)->size(); ++i) place.emplace((**order)[i], i);
    auto key = [&](const session::Space& space) {
        auto it = place.find(space.id);
        return it == place.end() ? SIZE_MAX : it->second;
    };
    auto failure =
        session_edit(brain, [&](session::Session& session) -> std::optional<control::Failure> {
            std::stable_sort(session.spaces.begin(), session.spaces.end(),
                             [&](const auto& a, const auto& b) { return key(a) < key(b); });
            return std::nullopt;
        });
    if (failure) return *failure;
    return Json::object();
}

}  // namespace brisel_mux::serve::verbs
