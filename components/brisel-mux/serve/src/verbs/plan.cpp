#include "brisel_mux/serve/verbs/plan.hpp"

namespace brisel_mux::serve::verbs {

session::PaneKind settle_kind(const SpawnParams& spec) {
    switch (spec.kind) {
        case SpawnKind::Shell:
            return session::PaneKind::Shell;
        case SpawnKind::Agent:
            return session::PaneKind::Agent;
        case SpawnKind::Argv:
            return session::PaneKind::Argv;
        case SpawnKind::Unspecified:
            break;
    }
    if (spec.agent) return session::PaneKind::Agent;
    if (spec.argv) return session::PaneKind::Argv;
    return session::PaneKind::Shell;
}

base::Result<PanePlan, Refusal> plan_pane(session::Session& session, const SpawnParams& spec,
                                          const std::optional<std::string>& fallback,
                                          const std::string& default_shell, base::MonoTime now) {
    auto ids = session::Session::new_pane_ids(session.ids);
    if (!ids) return base::fail_with(std::move(ids.error()));
    auto& [id, number] = *ids;

    std::vector<std::string> argv;
    if (spec.argv) {
        argv = *spec.argv;
    } else if (session.shell && !session.shell->empty()) {
        argv = *session.shell;
    } else {
        argv = {default_shell};
    }
    std::optional<std::string> folder = spec.cwd ? spec.cwd : fallback;
    const session::PaneKind kind = settle_kind(spec);

    session::PaneRec rec(id, "", number, kind);
    rec.label = spec.label;
    rec.cwd = folder;
    rec.argv = argv;
    rec.layers.spawn = spec.agent;
    if (spec.argv) rec.layers.argv = session.agent_rules->parse_agent_label(argv.front());
    rec.keep_argv = kind == session::PaneKind::Argv && spec.keep_argv;
    rec.seen = true;
    rec.refresh_agent(*session.agent_rules, now);

    SpawnRequest spawn{id,        std::move(argv), folder.value_or(""), spec.env, number,
                       spec.cols, spec.rows};
    return PanePlan{std::move(rec), std::move(spawn)};
}

std::optional<std::pair<uint16_t, uint16_t>> live_size(brain::Brain& brain,
                                                       const std::string& pane_id) {
    uint64_t number = 0;
    {
        auto ref = brain.plane();
        const auto& panes = ref.plane.session().panes;
        const auto it = panes.find(pane_id);
        if (it == panes.end()) return std::nullopt;
        number = it->second.keeper;
    }
    auto pane = brain.pane(number);
    if (!pane) return std::nullopt;
    auto [lock, wire] = pane->lock_wire();
    return std::pair{wire.cols, wire.rows};
}

}  // namespace brisel_mux::serve::verbs
