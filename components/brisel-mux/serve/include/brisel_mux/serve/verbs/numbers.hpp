// The two names of a pane: its session id, which the brain and its clients
// use, and its keeper number, which the keeper uses. Both look-ups take the
// session lock for their whole run: never call them with it held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/pane/wire.hpp"

namespace brisel_mux::serve::verbs {

// The id of the pane with keeper number `number`, or none.
std::optional<std::string> pane_id_of(brain::Brain& brain, uint64_t number);

// The keeper number of pane `id`; none for an unknown pane and for one with
// no process in the keeper (number 0).
std::optional<uint64_t> keeper_number(brain::Brain& brain, std::string_view id);

// For a verb that needs pane `id`'s program running: its keeper number, or
// "not_found" "no pane {} here", or "failed" "{} is asleep: its program is
// not running".
base::Result<uint64_t, control::Failure> live_number(brain::Brain& brain, std::string_view id);

// The running pane that a request's "pane" (or "pane_id") names: the
// parameter is required text, then `live_number`, then the pane map, where a
// number with no running pane is "not_found" too.
base::Result<std::shared_ptr<pane::Pane>, control::Failure> live_pane(
    brain::Brain& brain, const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
