// Verbs that change a pane's place in the session without touching its
// program: joining it to another tab, moving it out into a tab of its own,
// swapping two panes, focusing one and resizing its split; and the read of
// a tab's layout. Each reads its parameters first and then changes the
// session in one edit, so a refusal leaves nothing behind.
#pragma once

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"

namespace brisel_mux::serve::verbs {

// "pane.join_tab": {"pane": the moved pane's record or null}.
control::Outcome pane_join_tab(brain::Brain& brain, const base::json::Json& params);
// "pane.move": with a non-empty tab, as "pane.join_tab"; else into a new
// tab of the Space: {"tab": the new tab's record or null}.
control::Outcome pane_move(brain::Brain& brain, const base::json::Json& params);
// "pane.swap": {}.
control::Outcome pane_swap(brain::Brain& brain, const base::json::Json& params);
// "pane.break_out": {"tab": record or null, "pane": record or null}.
control::Outcome pane_break_out(brain::Brain& brain, const base::json::Json& params);
// "pane.focus": {}; the clients that follow the session are asked to focus
// the pane.
control::Outcome pane_focus(brain::Brain& brain, const base::json::Json& params);
// "pane.resize_split": {"resized": bool}.
control::Outcome pane_resize_split(brain::Brain& brain, const base::json::Json& params);
// "pane.layout": {"layout": the tab's layout snapshot}.
control::Outcome pane_layout(brain::Brain& brain, const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
