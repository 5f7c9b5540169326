// Splitting a pane, applying a whole layout as a new tab, and exporting a
// tab's layout as a recipe that `layout.apply` can build again.
//
// Split and apply run on the worker pool: their folder checks may wait on
// the disk, so they happen before the session lock is taken; the change
// itself is one committed step, and the programs start once the lock is let
// go. Each request is answered once, when every new program has started or
// failed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/layout.hpp"
#include "brisel_mux/serve/pane/waiter.hpp"
#include "brisel_mux/serve/session/session.hpp"
#include "brisel_mux/serve/verbs/dispatch.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;

// The size of the pane that splits a pane of `cols` by `rows` in `dir`:
// the split pane keeps `ratio` (clamped to [0.1, 0.9]; not finite: 0.5), the
// new one the rest, computed in single precision and cut to whole cells;
// at least 2 columns and 1 row.
std::pair<uint16_t, uint16_t> split_size(uint16_t cols, uint16_t rows, layout::Dir dir,
                                         float ratio);

// "pane.split": the whole verb is the pool job.
void pane_split(std::shared_ptr<brain::Brain> brain, VerbJob job);
void split_pane_job(const std::shared_ptr<brain::Brain>& brain, VerbJob job);

// The answer of "pane.split" once the new pane started or failed: a pane
// that did not start is taken out first, then "not_started"; else {"pane",
// "peer"} and "instead_of" when the folder was replaced.
void finish_split(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                  const std::optional<std::string>& instead_of,
                  const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                  const pane::Failures& failed);

// "layout.apply": the whole verb is the pool job.
void layout_apply(std::shared_ptr<brain::Brain> brain, VerbJob job);
void apply_layout_job(const std::shared_ptr<brain::Brain>& brain, VerbJob job);

// Where one leaf's pane starts: its folder, and the folder asked for when
// that one was gone and replaced.
struct Placement {
    std::optional<std::string> folder;
    std::optional<std::string> asked;
};

// The rows of the panes that stand in another folder than the one asked,
// {"pane_id", "instead_of", "cwd"}, for the first `end` panes that have a
// placement; the panes named in `left_out` are skipped.
std::vector<Json> started_elsewhere(const std::vector<std::string>& panes,
                                    const std::vector<Placement>& placements, size_t end,
                                    const pane::Failures& left_out);

// What the answer of "layout.apply" is built from.
struct LayoutAnswer {
    std::vector<std::string> panes;  // in leaf order
    std::string tab;
    std::vector<Placement> placements;  // in leaf order
    std::string space;
    std::shared_ptr<brain::Brain> brain;
    std::shared_ptr<control::ReplySink> conn;
    uint64_t request = 0;
};
// Takes out the panes that did not start; "not_started" when none did,
// else {"workspace_id", "tab_id", "pane_id", "layout", "failed"} and
// "instead_of" when a started pane stands elsewhere.
void finish_layout(const LayoutAnswer& answer, const pane::Failures& failed);

// "layout.export": {"layout": the tab object} of "tab" (else "tab_id"),
// else of the tab of "pane" (else "pane_id").
control::Outcome layout_export(brain::Brain& brain, const Json& params);
// {"workspace_id", "tab_id", "tab_label", "zoomed", "focused_pane_id",
// "root"}, or none for an unknown tab. Takes the session lock.
std::optional<Json> export_tab_layout(brain::Brain& brain, const std::string& tab);
// One node of a tab's tree as a recipe; a leaf whose pane is gone has null
// label and folder.
Json export_node(const session::Session& session, const layout::Node& node);

}  // namespace brisel_mux::serve::verbs
