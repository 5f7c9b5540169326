// Shared between the upgrade's source files.
#pragma once

#include "brisel_mux/keeper/pane/core.hpp"
#include "brisel_mux/keeper/upgrade/barrier.hpp"

namespace brisel_mux::keeper::upgrade {

// The pane's journal as the barrier journal it is, or null without one.
barrier::Journal* barrier_journal(core::CoreState& s);

}  // namespace brisel_mux::keeper::upgrade
