#include "brisel_mux/serve/verbs/explain.hpp"

#include <utility>

#include "brisel_mux/serve/sched.hpp"
#include "brisel_mux/serve/verbs/read.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;
using control::Failure;

namespace {

// How many rows of the screen detection reads, ending at the last
// non-blank one.
constexpr size_t SCREEN_ROWS = 200;

Json or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json explain(const ExplainAsk& ask, const brisel_vt::term::VtTerm& term) {
    const detect::Observation seen{term.tail({SCREEN_ROWS, SCREEN_ROWS, 0}), ask.title,
                                   term.progress_text()};
    const auto found = ask.rules->detect(ask.label, seen);
    const detect::Manifest* manifest = ask.label ? ask.rules->for_agent(*ask.label) : nullptr;

    Json rules = Json::array();
    if (manifest) {
        for (const auto& row : manifest->explain(seen)) {
            rules.push_back(Json{{"id", row.id},
                                 {"priority", row.priority},
                                 {"state", session::state_word(row.state)},
                                 {"matched", row.matched}});
        }
    }
    Json published = nullptr;
    if (ask.published) {
        published = Json{{"state", session::state_word(ask.published->state)},
                         {"rule", or_null(ask.published->word)}};
    }
    Json out = Json::object();
    out["pane_id"] = ask.pane_id;
    out["agent"] = ask.agent;
    out["state"] = session::state_word(found.state);
    out["matched_rule"] = or_null(found.rule);
    out["fallback_reason"] = or_null(found.fallback);
    out["skip_state_update"] = found.skip_state_update;
    out["visible_idle"] = found.visible_idle;
    out["visible_blocker"] = found.visible_blocker;
    out["visible_working"] = found.visible_working;
    out["manifest_version"] = manifest ? or_null(manifest->version()) : Json(nullptr);
    out["manifests_hash"] = ask.rules->hash();
    out["published"] = std::move(published);
    out["evaluated_rules"] = std::move(rules);
    return Json{{"explain", std::move(out)}};
}

void agent_explain(const std::shared_ptr<brain::Brain>& brain,
                   const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                   const Json& params) {
    auto id = resolve_target(*brain, params);
    if (!id) return control::reply(*conn, request, id.error());
    ExplainAsk ask;
    ask.pane_id = *id;
    {
        auto ref = brain->plane();
        const auto& session = ref.plane.session();
        auto it = session.panes.find(*id);
        if (it != session.panes.end() && it->second.agent) {
            ask.agent = *it->second.agent;
            ask.label = session.agent_rules->parse_agent_label(ask.agent);
            ask.title = it->second.title;
            ask.published = it->second.screen_state;
        }
    }
    if (ask.agent.empty()) {
        return control::reply(*conn, request, Failure{"failed", "pane " + *id + " runs no agent"});
    }
    ask.rules = brain->sched()->rules();
    on_actor(brain, conn, request, Json{{"pane", *id}},
             [ask = std::move(ask)](const brisel_vt::term::VtTerm& term, control::ReplySink& to,
                                    uint64_t at) { control::reply(to, at, explain(ask, term)); });
}

}  // namespace brisel_mux::serve::verbs
