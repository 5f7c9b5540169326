#include "brisel_mux/serve/detect_set.hpp"

#include <algorithm>

namespace brisel_mux::serve::detect {

using session::AgentState;

Detection Detection::fallback_of(const std::optional<std::string>& label) {
    Detection out;
    if (!label) {
        out.fallback = "unknown_agent";
    } else if (*label == "quillo") {
        out.fallback = "quillo_state_ambiguous";
    } else if (*label == "codex") {
        out.fallback = "codex_state_ambiguous";
    } else {
        out.fallback = "default_known_agent_idle_fallback";
        out.state = AgentState::Idle;
    }
    return out;
}

std::vector<RuleRow> Manifest::explain(const Observation&) const {
    // Rules arrive with the manifest files; a manifest without them judges
    // nothing.
    return {};
}

std::shared_ptr<const Set> Set::empty() {
    static const auto none = std::make_shared<const Set>();
    return none;
}

const Manifest* Set::for_agent(std::string_view label) const {
    auto it = std::find_if(manifests_.begin(), manifests_.end(),
                           [&](const Manifest& m) { return m.id() == label; });
    return it == manifests_.end() ? nullptr : &*it;
}

Detection Set::detect(const std::optional<std::string>& label, const Observation&) const {
    return Detection::fallback_of(label);
}

}  // namespace brisel_mux::serve::detect
