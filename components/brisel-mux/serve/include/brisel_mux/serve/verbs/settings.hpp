// The brain's report and its two settings: the default shell of new panes
// and the colours of every pane's terminal. All three answer on the
// requesting connection's thread.
#pragma once

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"

namespace brisel_mux::serve::verbs {

// "mux.info": the brain's report, unchanged.
control::Outcome mux_info(brain::Brain& brain);

// "mux.configure": {"shell": [...]} replaces the session's default shell
// when it holds at least one text; answers {"shell": the shell or null}.
// A "shell" that is not a list of strings is refused and changes nothing.
control::Outcome mux_configure(brain::Brain& brain, const base::json::Json& params);

// "theme.set": applies "fg", "bg", "cursor" and "palette" to the live
// colours, tells every pane, and keeps every parameter given (colour or
// not) in the session's stored theme. A bad colour changes nothing.
control::Outcome theme_set(brain::Brain& brain, const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
