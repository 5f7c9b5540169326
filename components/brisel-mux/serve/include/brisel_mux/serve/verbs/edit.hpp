// The session edit every verb that changes the session follows: take the
// session lock and an undo point, make the change, and either put the
// session back on a refusal (nothing committed, nothing written) or commit
// it, so that subscribers see one delta; then, with the lock let go, poke
// the session clock.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"

namespace brisel_mux::serve::verbs {

using Change = std::function<std::optional<control::Failure>(session::Session&)>;

// The change's refusal, or nothing once it is committed with `extra`.
std::optional<control::Failure> session_edit(brain::Brain& brain, const Change& change,
                                             std::vector<base::json::Json> extra = {});

}  // namespace brisel_mux::serve::verbs
