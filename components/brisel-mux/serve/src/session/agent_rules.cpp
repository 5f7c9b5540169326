#include "brisel_mux/serve/session/agent_rules.hpp"

namespace brisel_mux::serve::session {

std::optional<std::string> AgentRules::title_agent(std::string_view) const {
    return std::nullopt;
}

std::optional<std::string> AgentRules::parse_agent_label(std::string_view) const {
    return std::nullopt;
}

std::optional<std::vector<std::string>> AgentRules::keep_flags(std::string_view,
                                                               std::span<const std::string>) const {
    return std::nullopt;
}

const AgentRules& AgentRules::none() {
    static const AgentRules rules;
    return rules;
}

}  // namespace brisel_mux::serve::session
