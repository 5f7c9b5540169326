#include "brisel_mux/serve/verbs/create.hpp"

#include "brisel_mux/serve/checkout/probe.hpp"
#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/shell.hpp"
#include "brisel_mux/serve/verbs/close.hpp"
#include "brisel_mux/serve/verbs/params.hpp"
#include "brisel_mux/serve/verbs/plan.hpp"
#include "brisel_mux/serve/verbs/spawn.hpp"

namespace brisel_mux::serve::verbs {

namespace {

// The Space's worktree record as the answer shows it.
Json answer_worktree(const session::Space& space) {
    if (!space.worktree || !space.worktree->is_object()) return nullptr;
    Json tree = *space.worktree;
    const auto path = tree.find("checkout_path");
    tree["path"] = path == tree.end() ? Json(nullptr) : Json(*path);
    tree["label"] = space.label;
    tree["open_workspace_id"] = space.id;
    tree["is_bare"] = false;
    tree["is_detached"] = false;
    tree["is_prunable"] = false;
    return tree;
}

}  // namespace

Json peer_record(brain::Brain& brain, const std::string& pane_id) {
    Json out = Json::object();
    out["pane"] = pane_id;
    out["sid"] = "pane:" + brain.instance() + "/" + pane_id;
    // No deck has named this machine to the letters relay yet.
    out["address"] = nullptr;
    return out;
}

Json focus_requested_op(const std::string& pane_id) {
    Json op = Json::object();
    op["op"] = "focus_requested";
    op["pane_id"] = pane_id;
    return op;
}

Json with_instead_of(Json object, const std::optional<std::string>& asked) {
    if (asked) object["instead_of"] = *asked;
    return object;
}

std::optional<std::string> settle_cwd(SpawnParams& spec) {
    if (!spec.cwd) return std::nullopt;
    auto usable = checkout::usable_folder(*spec.cwd, checkout::home_folder());
    if (!usable) return std::nullopt;
    std::optional<std::string> asked = std::move(spec.cwd);
    spec.cwd = std::move(*usable);
    return asked;
}

void open_space(const std::shared_ptr<brain::Brain>& brain, VerbJob job, OpenSpace open) {
    if (control::wait_while_frozen(control::Pending{job.request, job.conn})) return;
    const uint64_t request = job.request.id;
    const std::string shell = shell::default_shell();
    SpawnBatch batch;
    std::string space_id;
    std::string tab_id;
    std::string pane_id;
    {
        auto ref = brain->plane();
        auto& session = ref.plane.session();
        auto undo = session.undo_point();
        auto fail = [&](const Refusal& refusal) {
            session.undo(std::move(undo));
            control::reply(*job.conn, request, params::failure_of(refusal));
        };
        auto space = session.add_space(open.label, open.spec.cwd);
        if (!space) return fail(space.error());
        space_id = *space;
        if (auto* s = session.space_mut(space_id)) {
            s->worktree = open.worktree;
            if (open.label) s->named = open.named;
        }
        auto plan = plan_pane(session, open.spec, std::nullopt, shell, brain->clock().now());
        if (!plan) return fail(plan.error());
        pane_id = plan->spawn.pane_id;
        SpawnRequest spawn = plan->spawn;
        auto tab = session.add_tab(space_id, std::nullopt, std::move(plan->rec));
        if (!tab) return fail(tab.error());
        tab_id = *tab;
        std::vector<Json> extra;
        if (open.focus) extra.push_back(focus_requested_op(pane_id));
        batch = SpawnBatch::of({std::move(spawn)});
        start_live_pane(*brain, batch.requests.front(), batch.waiter);
        // A change is saved by the state store once there is one.
        ref.plane.commit(std::move(extra));
    }
    brain->flush_changes();
    SpaceAnswer answer{pane_id, space_id, tab_id, open.instead_of, brain, job.conn, request};
    spawn_panes(brain, std::move(batch), [answer = std::move(answer)](pane::Failures failed) {
        finish_space(answer, failed);
    });
}

void finish_space(const SpaceAnswer& a, const pane::Failures& failed) {
    if (answer_unstarted(*a.brain, *a.conn, a.request, failed)) return;
    Json peers = peer_record(*a.brain, a.pane);
    auto ref = a.brain->plane();
    const auto& session = ref.plane.session();
    Json out = Json::object();
    out["workspace"] = params::or_null(session.space_json(a.space));
    out["tab"] = params::or_null(session.tab_json(a.tab));
    out["root_pane"] = params::or_null(session.pane_json(a.pane, a.brain->clock().now()));
    out["peers"] = std::move(peers);
    const session::Space* space = session.space(a.space);
    out["worktree"] = space ? answer_worktree(*space) : Json(nullptr);
    // Queued before the lock goes, so it comes before any later delta.
    control::reply(*a.conn, a.request, with_instead_of(std::move(out), a.instead_of));
}

void tab_create_completion(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                           const std::string& tab, const std::optional<std::string>& instead_of,
                           const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                           const pane::Failures& failed) {
    if (answer_unstarted(*brain, *conn, request, failed)) return;
    Json peer = peer_record(*brain, pane);
    auto ref = brain->plane();
    const auto& session = ref.plane.session();
    Json out = Json::object();
    out["tab"] = params::or_null(session.tab_json(tab));
    out["root_pane"] = params::or_null(session.pane_json(pane, brain->clock().now()));
    out["peer"] = std::move(peer);
    control::reply(*conn, request, with_instead_of(std::move(out), instead_of));
}

void space_create(std::shared_ptr<brain::Brain> brain, VerbJob job) {
    auto spec = SpawnParams::read(job.request.params);
    if (!spec) return control::reply(*job.conn, job.request.id, spec.error());
    brain->pool()->run([brain, job = std::move(job), spec = std::move(*spec)]() mutable {
        OpenSpace open;
        open.label = params::text(job.request.params, "label");
        if (open.label && open.label->empty()) open.label.reset();
        open.named = session::Named::Rule;
        open.focus = params::flag(job.request.params, "focus").value_or(false);
        open.instead_of = settle_cwd(spec);
        open.spec = std::move(spec);
        open_space(brain, std::move(job), std::move(open));
    });
}

void tab_create(std::shared_ptr<brain::Brain> brain, VerbJob job) {
    brain->pool()->run(
        [brain, job = std::move(job)]() mutable { create_tab_job(brain, std::move(job)); });
}

void create_tab_job(std::shared_ptr<brain::Brain> brain, VerbJob job) {
    const Json& p = job.request.params;
    const uint64_t request = job.request.id;
    auto read = SpawnParams::read(p);
    if (!read) return control::reply(*job.conn, request, read.error());
    SpawnParams spec = std::move(*read);
    std::optional<std::string> label = params::text(p, {"label", "tab_label"});
    if (label && label->empty()) label.reset();
    const bool focus = params::flag(p, "focus").value_or(false);
    std::optional<std::string> space_id = params::text(p, params::SPACE);
    if (space_id && space_id->empty()) space_id.reset();

    if (!space_id) {
        OpenSpace open;
        open.instead_of = settle_cwd(spec);
        open.label = std::move(label);
        open.named = session::Named::Hand;
        open.focus = focus;
        open.spec = std::move(spec);
        return open_space(brain, std::move(job), std::move(open));
    }

    // The folder is checked before the change, never under the lock.
    std::optional<std::string> space_folder;
    if (!spec.cwd) {
        auto ref = brain->plane();
        if (const auto* s = ref.plane.session().space(*space_id)) space_folder = s->cwd;
    }
    std::optional<std::string> instead_of;
    if (spec.cwd) {
        instead_of = settle_cwd(spec);
    } else if (space_folder) {
        auto usable = checkout::usable_folder(*space_folder, checkout::home_folder());
        if (usable) {
            instead_of = space_folder;
            spec.cwd = std::move(*usable);
        }
    }
    if (control::wait_while_frozen(control::Pending{job.request, job.conn})) return;

    const std::string shell = shell::default_shell();
    SpawnBatch batch;
    std::string pane_id;
    std::string tab_id;
    {
        auto ref = brain->plane();
        auto& session = ref.plane.session();
        auto undo = session.undo_point();
        auto fail = [&](const Refusal& refusal) {
            session.undo(std::move(undo));
            control::reply(*job.conn, request, params::failure_of(refusal));
        };
        const session::Space* space = session.space(*space_id);
        if (!space) return fail(Refusal::not_found("Space", *space_id));
        const std::optional<std::string> fallback = space->cwd;
        auto plan = plan_pane(session, spec, fallback, shell, brain->clock().now());
        if (!plan) return fail(plan.error());
        pane_id = plan->spawn.pane_id;
        SpawnRequest spawn = plan->spawn;
        auto tab = session.add_tab(*space_id, label, std::move(plan->rec));
        if (!tab) return fail(tab.error());
        tab_id = *tab;
        std::vector<Json> extra;
        if (focus) extra.push_back(focus_requested_op(pane_id));
        batch = SpawnBatch::of({std::move(spawn)});
        start_live_pane(*brain, batch.requests.front(), batch.waiter);
        ref.plane.commit(std::move(extra));
    }
    brain->flush_changes();
    spawn_panes(
        brain, std::move(batch),
        [brain, pane_id, tab_id, instead_of, conn = job.conn, request](pane::Failures failed) {
            tab_create_completion(brain, pane_id, tab_id, instead_of, conn, request, failed);
        });
}

}  // namespace brisel_mux::serve::verbs
