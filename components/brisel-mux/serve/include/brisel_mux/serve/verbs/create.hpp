// The verbs that open a Space or a tab with one new pane, and the answers
// they send once the pane's program has started or failed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/pane/waiter.hpp"
#include "brisel_mux/serve/session/session.hpp"
#include "brisel_mux/serve/verbs/dispatch.hpp"
#include "brisel_mux/serve/verbs/spawn_params.hpp"

namespace brisel_mux::serve::verbs {

// {"pane", "sid": "pane:INSTANCE/PANE", "address": null until a deck names
// this machine}.
Json peer_record(brain::Brain& brain, const std::string& pane_id);
// {"op": "focus_requested", "pane_id": id}.
Json focus_requested_op(const std::string& pane_id);
// Sets "instead_of" when a text is given; else the object as it was.
Json with_instead_of(Json object, const std::optional<std::string>& asked);

// The folder the pane starts in instead of `spec.cwd` when that is gone:
// the nearest existing parent, else HOME. Answers the folder asked for
// when it was replaced. Touches the disk within the folder gate's budget.
std::optional<std::string> settle_cwd(SpawnParams& spec);

// What opening a Space needs besides the brain.
struct OpenSpace {
    std::optional<std::string> label;
    session::Named named = session::Named::Hand;  // applied only with a label
    SpawnParams spec;
    std::optional<Json> worktree;
    bool focus = false;
    std::optional<std::string> instead_of;
};

// Adds the Space, its tab and its pane in one change and starts the pane;
// the request is answered once, by an error here or by `finish_space`.
void open_space(const std::shared_ptr<brain::Brain>& brain, VerbJob job, OpenSpace open);

// The answer of a new Space.
struct SpaceAnswer {
    std::string pane;
    std::string space;
    std::string tab;
    std::optional<std::string> instead_of;
    std::shared_ptr<brain::Brain> brain;
    std::shared_ptr<control::ReplySink> conn;
    uint64_t request = 0;
};
void finish_space(const SpaceAnswer& answer, const pane::Failures& failed);

// The answer of a tab made in a named Space.
void tab_create_completion(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                           const std::string& tab, const std::optional<std::string>& instead_of,
                           const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                           const pane::Failures& failed);

// "space.create": the spawn parameters are read here, the rest on the pool.
void space_create(std::shared_ptr<brain::Brain> brain, VerbJob job);
// "tab.create": all of it on the pool.
void tab_create(std::shared_ptr<brain::Brain> brain, VerbJob job);
// The pool job of "tab.create".
void create_tab_job(std::shared_ptr<brain::Brain> brain, VerbJob job);

}  // namespace brisel_mux::serve::verbs
