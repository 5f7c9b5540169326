// Closing a whole tab or a whole Space: the panes are found under the
// session lock, then closed together by `close_panes` in one change, each
// program given the same grace.
#pragma once

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"

namespace brisel_mux::serve::verbs {

// "tab.close": {"closed": [ids, in layout order]}.
control::Outcome tab_close(brain::Brain& brain, const base::json::Json& params);
// "space.close": {"closed": [ids, tab by tab]}. The Space goes with its last
// pane, as the session model has it.
control::Outcome space_close(brain::Brain& brain, const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
