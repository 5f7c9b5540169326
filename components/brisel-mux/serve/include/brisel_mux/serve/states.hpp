// Which agent integrations report an agent's whole lifecycle.
//
// Most hooks only tell part of the story (a prompt was sent, a tool asked
// for permission), so a pane's program status and screen detection usually
// know better. A few integrations report every transition of the agent
// themselves; for those the hook's word beats every other source.
#pragma once

#include <string_view>

namespace brisel_mux::serve::states {

// True only when `source` is "zudev:" or "brisel:" followed by exactly
// `agent`, and `agent` is one whose hooks report its whole lifecycle:
// "pi", "omp", "kilo", "kimi", "opencode" or "mastracode".
bool full_lifecycle(std::string_view source, std::string_view agent);

}  // namespace brisel_mux::serve::states
