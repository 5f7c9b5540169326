#include "brisel_mux/serve/verbs/moves.hpp"

#include "brisel_mux/serve/layout.hpp"
#include "brisel_mux/serve/verbs/create.hpp"
#include "brisel_mux/serve/verbs/edit.hpp"
#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;
using control::Failure;

namespace {

// The tab a pane is moved to, under any of its three names.
const std::initializer_list<std::string_view> TO_TAB = {"tab", "tab_id", "to_tab"};
const std::initializer_list<std::string_view> TO_SPACE = {"space", "workspace_id", "to_space"};
constexpr float DEFAULT_RESIZE = 0.05f;

// A text of `names` where an empty deciding string counts as absent.
std::optional<std::string> non_empty(const Json& params,
                                     std::initializer_list<std::string_view> names) {
    auto text = params::text(params, names);
    if (text && text->empty()) return std::nullopt;
    return text;
}
std::optional<std::string> non_empty(const Json& params, std::string_view name) {
    return non_empty(params, {name});
}

}  // namespace

control::Outcome pane_join_tab(brain::Brain& brain, const Json& params) {
    auto pane = params::required_text(params, params::PANE);
    if (!pane) return pane.error();
    auto tab = params::required_text(params, TO_TAB);
    if (!tab) return tab.error();
    const auto of = non_empty(params, "of");
    auto dir = layout::Dir::Right;
    if (const auto word = non_empty(params, {"split", "dir", "direction"})) {
        const auto parsed = layout::parse_dir(*word);
        if (!parsed) return params::bad_params("split is right or down");
        dir = *parsed;
    }
    Json out = Json::object();
    auto refused = session_edit(brain, [&](session::Session& s) -> std::optional<Failure> {
        if (auto joined = s.join(*pane, *tab, of, dir); !joined)
            return params::failure_of(joined.error());
        out["pane"] = params::or_null(s.pane_json(*pane, brain.clock().now()));
        return std::nullopt;
    });
    if (refused) return *refused;
    return out;
}

control::Outcome pane_move(brain::Brain& brain, const Json& params) {
    if (non_empty(params, TO_TAB)) return pane_join_tab(brain, params);
    auto pane = params::required_text(params, params::PANE);
    if (!pane) return pane.error();
    auto space = params::required_text(params, TO_SPACE);
    if (!space) return space.error();
    auto label = non_empty(params, "label");
    Json out = Json::object();
    auto refused = session_edit(brain, [&](session::Session& s) -> std::optional<Failure> {
        auto tab = s.break_out(*pane, *space, std::move(label));
        if (!tab) return params::failure_of(tab.error());
        out["tab"] = params::or_null(s.tab_json(*tab));
        return std::nullopt;
    });
    if (refused) return *refused;
    return out;
}

control::Outcome pane_swap(brain::Brain& brain, const Json& params) {
    auto pane = params::required_text(params, params::PANE);
    if (!pane) return pane.error();
    const auto with = non_empty(params, {"with", "other", "target"});
    const auto direction = non_empty(params, {"direction", "dir"});
    auto refused = session_edit(brain, [&](session::Session& s) -> std::optional<Failure> {
        const auto rec = s.panes.find(*pane);
        if (rec == s.panes.end()) return params::not_found("pane", *pane);
        const std::string own_tab = rec->second.tab;
        std::string other;
        if (with) {
            other = *with;
        } else {
            if (!direction) return params::bad_params("with or direction is missing");
            const auto toward = layout::parse_toward(*direction);
            if (!toward) return params::bad_params("direction is left, right, up or down");
            const auto tab = s.tabs.find(own_tab);
            auto found =
                tab == s.tabs.end() ? std::nullopt : tab->second.layout.neighbour(*pane, *toward);
            if (!found) return params::bad_params("no pane that way");
            other = std::move(*found);
        }
        if (other == *pane) return std::nullopt;
        const auto other_rec = s.panes.find(other);
        if (other_rec == s.panes.end()) return params::not_found("pane", other);
        const std::string other_tab = other_rec->second.tab;
        if (auto t = s.tabs.find(own_tab); t != s.tabs.end()) t->second.layout.swap(*pane, other);
        if (other_tab != own_tab) {
            if (auto t = s.tabs.find(other_tab); t != s.tabs.end()) {
                t->second.layout.swap(*pane, other);
            }
        }
        rec->second.tab = other_tab;
        other_rec->second.tab = own_tab;
        return std::nullopt;
    });
    if (refused) return *refused;
    return Json::object();
}

control::Outcome pane_break_out(brain::Brain& brain, const Json& params) {
    auto pane = params::required_text(params, params::PANE);
    if (!pane) return pane.error();
    // The first of the two names holding a string decides, even when it is
    // empty: then no Space is named and the pane's own is meant.
    auto space = params::text(params, params::SPACE);
    if (space && space->empty()) space.reset();
    auto label = non_empty(params, "label");
    Json out = Json::object();
    auto refused = session_edit(brain, [&](session::Session& s) -> std::optional<Failure> {
        auto tab = s.break_out(*pane, space, std::move(label));
        if (!tab) return params::failure_of(tab.error());
        out["tab"] = params::or_null(s.tab_json(*tab));
        out["pane"] = params::or_null(s.pane_json(*pane, brain.clock().now()));
        return std::nullopt;
    });
    if (refused) return *refused;
    return out;
}

control::Outcome pane_focus(brain::Brain& brain, const Json& params) {
    auto pane = params::required_text(params, params::PANE);
    if (!pane) return pane.error();
    auto refused = session_edit(brain,
                                [&](session::Session& s) -> std::optional<Failure> {
                                    if (!s.panes.contains(*pane))
                                        return params::not_found("pane", *pane);
                                    return std::nullopt;
                                },
                                {focus_requested_op(*pane)});
    if (refused) return *refused;
    return Json::object();
}

control::Outcome pane_resize_split(brain::Brain& brain, const Json& params) {
    auto pane = params::required_text(params, params::PANE);
    if (!pane) return pane.error();
    auto word = params::required_text(params, {"direction", "dir"});
    if (!word) return word.error();
    const auto toward = layout::parse_toward(*word);
    if (!toward) return params::bad_params("direction is left, right, up or down");
    float amount = DEFAULT_RESIZE;
    if (const auto* given = params::member(params, "amount"); given && given->is_number()) {
        amount = given->get<float>();
    }
    bool resized = false;
    auto refused = session_edit(brain, [&](session::Session& s) -> std::optional<Failure> {
        const auto rec = s.panes.find(*pane);
        if (rec == s.panes.end()) return params::not_found("pane", *pane);
        // A pane whose tab went missing has no divider to move.
        if (auto tab = s.tabs.find(rec->second.tab); tab != s.tabs.end()) {
            resized = tab->second.layout.resize(*pane, *toward, amount);
        }
        return std::nullopt;
    });
    if (refused) return *refused;
    Json out = Json::object();
    out["resized"] = resized;
    return out;
}

control::Outcome pane_layout(brain::Brain& brain, const Json& params) {
    auto ref = brain.plane();
    const auto& s = ref.plane.session();
    auto tab = non_empty(params, params::TAB);
    if (!tab) {
        auto pane = params::required_text(params, params::PANE);
        if (!pane) return pane.error();
        const auto rec = s.panes.find(*pane);
        if (rec == s.panes.end()) return params::not_found("pane", *pane);
        tab = rec->second.tab;
    }
    auto snapshot = s.tabs.contains(*tab) ? s.layout_snapshot(*tab) : std::nullopt;
    if (!snapshot) return params::not_found("tab", *tab);
    Json out = Json::object();
    out["layout"] = std::move(*snapshot);
    return out;
}

}  // namespace brisel_mux::serve::verbs
