// Planning a new pane: its number and id, its program and folder, and its
// fresh record, before a creating verb places it in the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/session/session.hpp"
#include "brisel_mux/serve/verbs/spawn.hpp"

namespace brisel_mux::serve::verbs {

struct PanePlan {
    session::PaneRec rec;
    SpawnRequest spawn;
};

// The pane's kind: the asked one; else agent when an agent is named; else
// argv when an argv is given; else shell.
session::PaneKind settle_kind(const SpawnParams& spec);

// Takes the next pane number (writing ids.json when the reservation is
// reached; a failed write is "failed" and leaves the book as it was). The
// program is the request's argv, else the session's default shell, else
// `default_shell`; the folder the request's, else `fallback`, else empty.
// Called with the plane lock held.
base::Result<PanePlan, Refusal> plan_pane(session::Session& session, const SpawnParams& spec,
                                          const std::optional<std::string>& fallback,
                                          const std::string& default_shell, base::MonoTime now);

// The size of the pane's live terminal: none when the session does not hold
// the pane or the brain has no live pane under its number. Takes the plane
// lock, the pane map's and the pane's, one after the other.
std::optional<std::pair<uint16_t, uint16_t>> live_size(brain::Brain& brain,
                                                       const std::string& pane_id);

}  // namespace brisel_mux::serve::verbs
