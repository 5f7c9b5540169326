#include "brisel_mux/serve/agents.hpp"

namespace brisel_mux::serve::agents {

void Agents::note_state(uint64_t pane, uint8_t state, base::MonoTime now) {
    std::lock_guard lock(mu_);
    noted_[pane] = Noted{state, now};
}

void Agents::forget(uint64_t pane) {
    std::lock_guard lock(mu_);
    noted_.erase(pane);
}

std::optional<Noted> Agents::noted(uint64_t pane) const {
    std::lock_guard lock(mu_);
    const auto it = noted_.find(pane);
    if (it == noted_.end()) return std::nullopt;
    return it->second;
}

base::json::Json Agents::info() const {
    std::lock_guard lock(mu_);
    auto out = base::json::Json::object();
    out["panes"] = noted_.size();
    out["scan_requested"] = scan_requested.load();
    return out;
}

}  // namespace brisel_mux::serve::agents
