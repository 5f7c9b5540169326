#include "brisel_mux/serve/verbs/callbacks.hpp"

namespace brisel_mux::serve::verbs {

void ask_pids(brain::Brain& brain, uint64_t pane,
              std::function<void(std::vector<uint64_t>)> answer) {
    brain.ask_keeper(pane, mux_proto::kp::Question::Pids, std::move(answer));
}

std::optional<base::json::Json> state_for_writer(const std::weak_ptr<brain::Brain>& weak) {
    auto brain = weak.lock();
    if (!brain) return std::nullopt;
    const auto now = brain->clock().now();
    const uint64_t now_ms = session::now_ms(brain->clock());
    auto ref = brain->plane();
    const auto& session = ref.plane.session();
    return session.persisted(*session.agent_rules, now, now_ms);
}

std::vector<std::shared_ptr<persist::Journal>> journals_for_writer(
    const std::weak_ptr<brain::Brain>& weak) {
    auto brain = weak.lock();
    if (!brain) return {};
    // Pane journals are kept with the state store; this brain has none yet.
    return {};
}

}  // namespace brisel_mux::serve::verbs
