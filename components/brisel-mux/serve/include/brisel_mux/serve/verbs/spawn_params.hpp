// What a creating verb's request asks to start in a new pane.
//
// "space.create", "tab.create" and "pane.split" read their program, its
// environment, folder and agent and the terminal's first size with one
// reader; a failure is answered at once and nothing starts. The reader
// only reads: it touches no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/session/agent_rules.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;

enum class SpawnKind : uint8_t { Unspecified, Shell, Agent, Argv };

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct SpawnParams {
    static constexpr uint16_t DEFAULT_COLS = 80;
    static constexpr uint16_t DEFAULT_ROWS = 25;

    EnvPairs env;  // in the request's order
    std::optional<std::vector<std::string>> argv;
    std::optional<std::string> cwd;
    std::optional<std::string> label;  // never read here; a verb may fill it
    std::optional<std::string> agent;  // a canonical agent label
    uint16_t cols = DEFAULT_COLS;
    uint16_t rows = DEFAULT_ROWS;
    bool keep_argv = false;
    SpawnKind kind = SpawnKind::Unspecified;

    // Reads "argv" (else "command"), "kind", "env", "agent" (else the env
    // entry BRISEL_AGENT in any case), "cwd", "keep_argv", "cols", "rows".
    // Every failure is "bad_params".
    static base::Result<SpawnParams, control::Failure> read(
        const Json& params, const session::AgentRules& rules = session::AgentRules::none());
};

// The canonical label of an agent name: the trimmed text, the catalogue's
// label when the rules know it; none when empty.
std::optional<std::string> agent_label(std::string_view name, const session::AgentRules& rules);

// Whether two environment variable names are the same in any ASCII case, as
// the built-in variables of a pane are matched against a request's.
bool same_variable_name(std::string_view a, std::string_view b);

}  // namespace brisel_mux::serve::verbs
