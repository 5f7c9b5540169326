// "session.subscribe": a client's copy of the session, then its changes.
#pragma once

#include <cstdint>
#include <memory>

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"

namespace brisel_mux::serve::verbs {

// Answers request `id` on `conn` with {"instance_uuid", "rev", "since"} and
// one "session.delta" event per change after "since" when the session still
// holds them, else with {"instance_uuid", "rev", "snapshot"}; then lists
// `conn` as a subscriber (once). The answer, the catch-up and the listing
// happen under the session lock, so no change is missed or sent twice.
void session_subscribe(brain::Brain& brain, const std::shared_ptr<control::ReplySink>& conn,
                       uint64_t id, const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
