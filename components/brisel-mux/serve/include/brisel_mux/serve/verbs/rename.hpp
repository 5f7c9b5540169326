// Names and order that clients show: labels of panes, tabs and Spaces, and
// the order of the Spaces. Both run on the connection's thread as one
// session edit and answer {}.
#pragma once

#include <string_view>

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"

namespace brisel_mux::serve::verbs {

// "pane.rename" (kind "pane", and any kind but the other two), "tab.rename"
// ("tab") and "space.rename" ("space"). A "label" that is not a string is no
// label: a pane's label is then cleared (as with ""), a tab's or Space's
// becomes "". A renamed Space counts as named by hand.
control::Outcome rename(brain::Brain& brain, const base::json::Json& params, std::string_view kind);

// "space.reorder": a stable sort of the Spaces by their first place in
// "order"; unlisted Spaces follow in their old order, unknown ids are
// ignored.
control::Outcome space_reorder(brain::Brain& brain, const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
