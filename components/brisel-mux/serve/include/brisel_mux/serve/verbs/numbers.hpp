// The two names of a pane: its session id, which the brain and its clients
// use, and its keeper number, which the keeper uses. Both look-ups take the
// session lock for their whole run: never call them with it held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brisel_mux/serve/brain.hpp"

namespace brisel_mux::serve::verbs {

// The id of the pane with keeper number `number`, or none.
std::optional<std::string> pane_id_of(brain::Brain& brain, uint64_t number);

// The keeper number of pane `id`; none for an unknown pane and for one with
// no process in the keeper (number 0).
std::optional<uint64_t> keeper_number(brain::Brain& brain, std::string_view id);

}  // namespace brisel_mux::serve::verbs
