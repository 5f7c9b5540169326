// Tokens reported by agents, hooks and other clients on a pane or a Space.
// One handler serves the pane's method and the Space's two names.
#pragma once

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"

namespace brisel_mux::serve::verbs {

enum class TokenTarget { Pane, Space };

// Applies the request's "tokens" to the target all or nothing: {}.
control::Outcome report_metadata(brain::Brain& brain, const base::json::Json& params,
                                 TokenTarget target);

}  // namespace brisel_mux::serve::verbs
