// What a pane record asks of agent detection and of the resume rules.
//
// Those rules belong to the agent code, which fills them in by deriving from
// `AgentRules`. The base class recognises nothing and keeps no flags, so a
// session without agent rules still works: panes then only know the agents
// that were named to them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel_mux::serve::session {

class AgentRules {
public:
    virtual ~AgentRules() = default;

    // The agent recognised in a terminal title, or none.
    virtual std::optional<std::string> title_agent(std::string_view title) const;
    // The canonical agent label of a text (an agent name or a program path),
    // or none.
    virtual std::optional<std::string> parse_agent_label(std::string_view text) const;
    // The flags to keep when resuming `agent` started with `args` (the
    // command line after the program name), or none.
    virtual std::optional<std::vector<std::string>> keep_flags(
        std::string_view agent, std::span<const std::string> args) const;

    // The rules that recognise nothing. Lives as long as the program.
    static const AgentRules& none();
};

}  // namespace brisel_mux::serve::session
