#include "brisel_mux/serve/verbs/layouts.hpp"

#include <algorithm>
#include <cmath>

#include "brisel_mux/serve/checkout/probe.hpp"
#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/shell.hpp"
#include "brisel_mux/serve/verbs/close.hpp"
#include "brisel_mux/serve/verbs/create.hpp"
#include "brisel_mux/serve/verbs/params.hpp"
#include "brisel_mux/serve/verbs/plan.hpp"
#include "brisel_mux/serve/verbs/spawn.hpp"
#include "brisel_mux/serve/verbs/spawn_params.hpp"

namespace brisel_mux::serve::verbs {

namespace {

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

bool unstarted(const pane::Failures& failed, const std::string& pane) {
    return std::any_of(failed.begin(), failed.end(),
                       [&](const pane::Failure& f) { return f.name == pane; });
}

// The folder to start in instead of `folder` when that one is gone.
std::optional<std::string> replacement_of(const std::string& folder) {
    return checkout::usable_folder(folder, checkout::home_folder());
}

uint16_t cells(float extent) {
    // Cut to whole cells and kept within what a pane size holds.
    return static_cast<uint16_t>(std::clamp(std::floor(extent), 0.0f, 65535.0f));
}

}  // namespace

std::pair<uint16_t, uint16_t> split_size(uint16_t cols, uint16_t rows, layout::Dir dir,
                                         float ratio) {
    const float r = std::isfinite(ratio) ? std::clamp(ratio, 0.1f, 0.9f) : 0.5f;
    const float share = 1.0f - r;
    if (dir == layout::Dir::Down) {
        return {std::max<uint16_t>(cols, 2),
                std::max<uint16_t>(cells(share * static_cast<float>(rows)), 1)};
    }
    return {std::max<uint16_t>(cells(share * static_cast<float>(cols)), 2),
            std::max<uint16_t>(rows, 1)};
}

// --- pane.split ---

void pane_split(std::shared_ptr<brain::Brain> brain, VerbJob job) {
    // Nothing is refused here: every answer belongs to the job.
    brain->pool()->run(
        [brain, job = std::move(job)]() mutable { split_pane_job(brain, std::move(job)); });
}

void split_pane_job(const std::shared_ptr<brain::Brain>& brain, VerbJob job) {
    const Json& p = job.request.params;
    const uint64_t request = job.request.id;
    auto answer = [&](control::Outcome outcome) {
        control::reply(*job.conn, request, std::move(outcome));
    };
    auto read = SpawnParams::read(p);
    if (!read) return answer(read.error());
    SpawnParams spec = std::move(*read);
    spec.label = params::text(p, "label");
    if (spec.label && spec.label->empty()) spec.label.reset();
    const bool focus = params::flag(p, "focus").value_or(false);

    const std::optional<std::string> anchor = params::text(p, {"of", "pane", "pane_id"});
    if (!anchor || anchor->empty()) return answer(params::bad_params("of is missing"));
    layout::Dir dir = layout::Dir::Right;
    if (auto word = params::text(p, {"dir", "direction"}); word && !word->empty()) {
        auto parsed = layout::parse_dir(*word);
        if (!parsed) return answer(params::bad_params("dir is right or down"));
        dir = *parsed;
    }
    float ratio = 0.5f;
    if (const Json* r = params::member(p, "ratio"); r && r->is_number()) {
        ratio = r->get<float>();
    }

    std::optional<std::string> anchor_cwd;
    {
        auto ref = brain->plane();
        const auto& panes = ref.plane.session().panes;
        if (auto it = panes.find(*anchor); it != panes.end()) anchor_cwd = it->second.cwd;
    }
    std::optional<std::string> instead_of;
    if (auto checked = spec.cwd ? spec.cwd : anchor_cwd) {
        if (auto usable = replacement_of(*checked)) {
            spec.cwd = std::move(*usable);
            instead_of = std::move(checked);
        }
    }
    const bool sized = params::member(p, "cols") || params::member(p, "rows");
    if (!sized) {
        if (auto size = live_size(*brain, *anchor)) {
            std::tie(spec.cols, spec.rows) = split_size(size->first, size->second, dir, ratio);
        }
    }
    if (control::wait_while_frozen(control::Pending{job.request, job.conn})) return;

    const std::string shell = shell::default_shell();
    SpawnBatch batch;
    std::string pane_id;
    {
        auto ref = brain->plane();
        auto& session = ref.plane.session();
        auto undo = session.undo_point();
        auto fail = [&](const Refusal& refusal) {
            session.undo(std::move(undo));
            answer(params::failure_of(refusal));
        };
        const auto it = session.panes.find(*anchor);
        if (it == session.panes.end()) return fail(Refusal::not_found("pane", *anchor));
        const std::optional<std::string> fallback = it->second.cwd;
        auto plan = plan_pane(session, spec, fallback, shell, brain->clock().now());
        if (!plan) return fail(plan.error());
        pane_id = plan->spawn.pane_id;
        SpawnRequest spawn = plan->spawn;
        if (auto split = session.add_split(*anchor, dir, ratio, std::move(plan->rec)); !split) {
            return fail(split.error());
        }
        std::vector<Json> extra;
        if (focus) extra.push_back(focus_requested_op(pane_id));
        batch = SpawnBatch::of({std::move(spawn)});
        start_live_pane(*brain, batch.requests.front(), batch.waiter);
        ref.plane.commit(std::move(extra));
    }
    brain->flush_changes();
    spawn_panes(brain, std::move(batch),
                [brain, pane_id, instead_of, conn = job.conn, request](pane::Failures failed) {
                    finish_split(brain, pane_id, instead_of, conn, request, failed);
                });
}

void finish_split(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                  const std::optional<std::string>& instead_of,
                  const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                  const pane::Failures& failed) {
    if (answer_unstarted(*brain, *conn, request, failed)) return;
    Json peer = peer_record(*brain, pane);
    auto ref = brain->plane();
    Json out = Json::object();
    out["pane"] = params::or_null(ref.plane.session().pane_json(pane, brain->clock().now()));
    out["peer"] = std::move(peer);
    // Queued before the lock goes, so it comes before any later delta.
    control::reply(*conn, request, with_instead_of(std::move(out), instead_of));
}

// --- layout.apply ---

void layout_apply(std::shared_ptr<brain::Brain> brain, VerbJob job) {
    brain->pool()->run(
        [brain, job = std::move(job)]() mutable { apply_layout_job(brain, std::move(job)); });
}

void apply_layout_job(const std::shared_ptr<brain::Brain>& brain, VerbJob job) {
    const Json& p = job.request.params;
    const uint64_t request = job.request.id;
    auto answer = [&](control::Outcome outcome) {
        control::reply(*job.conn, request, std::move(outcome));
    };
    const Json* root = params::member(p, "root");
    if (!root || root->is_null()) return answer(params::bad_params("root is missing"));
    auto ask = layout::Ask::parse(*root);
    if (!ask) return answer(params::bad_params(ask.error()));
    const std::vector<const layout::PaneAsk*> leaves = ask->leaves();
    if (leaves.empty()) return answer(params::bad_params("a layout of no pane"));

    std::optional<std::string> label = params::text(p, {"tab_label", "label"});
    if (label && label->empty()) label.reset();
    std::optional<std::string> space_id = params::text(p, params::SPACE);
    if (space_id && space_id->empty()) space_id.reset();
    std::optional<std::string> cwd = params::text(p, "cwd");
    if (cwd && cwd->empty()) cwd.reset();
    const bool focus = params::flag(p, "focus").value_or(false);

    std::optional<std::string> space_folder;
    if (space_id) {
        auto ref = brain->plane();
        if (const auto* s = ref.plane.session().space(*space_id)) space_folder = s->cwd;
    }
    std::vector<Placement> placements;
    placements.reserve(leaves.size());
    for (const auto* leaf : leaves) {
        Placement place;
        place.folder = leaf->cwd ? leaf->cwd : cwd ? cwd : space_folder;
        if (place.folder) {
            if (auto usable = replacement_of(*place.folder)) {
                place.asked = std::move(place.folder);
                place.folder = std::move(*usable);
            }
        }
        placements.push_back(std::move(place));
    }
    std::optional<std::string> new_space_folder = cwd;
    if (cwd) {
        if (auto usable = replacement_of(*cwd)) new_space_folder = std::move(*usable);
    }
    if (control::wait_while_frozen(control::Pending{job.request, job.conn})) return;

    const std::string shell = shell::default_shell();
    SpawnBatch batch;
    LayoutAnswer out;
    {
        auto ref = brain->plane();
        auto& session = ref.plane.session();
        auto undo = session.undo_point();
        auto fail = [&](const Refusal& refusal) {
            session.undo(std::move(undo));
            answer(params::failure_of(refusal));
        };
        std::optional<std::string> fallback;
        if (space_id) {
            const session::Space* space = session.space(*space_id);
            if (!space) return fail(Refusal::not_found("Space", *space_id));
            out.space = *space_id;
            fallback = space->cwd;
        } else {
            auto space = session.add_space(label, new_space_folder);
            if (!space) return fail(space.error());
            out.space = *space;
            if (auto* s = session.space_mut(out.space)) {
                if (label) s->named = session::Named::Hand;
                fallback = s->cwd;
            }
        }
        std::vector<PanePlan> plans;
        plans.reserve(leaves.size());
        for (size_t i = 0; i < leaves.size(); ++i) {
            SpawnParams spec;
            spec.argv = leaves[i]->argv;
            spec.cwd = placements[i].folder;
            spec.env = leaves[i]->env;
            spec.label = leaves[i]->label;
            auto plan = plan_pane(session, spec, fallback, shell, brain->clock().now());
            if (!plan) return fail(plan.error());
            out.panes.push_back(plan->spawn.pane_id);
            plans.push_back(std::move(*plan));
        }
        std::vector<SpawnRequest> requests;
        for (auto& plan : plans) requests.push_back(plan.spawn);
        auto tab = session.add_tab(out.space, label, std::move(plans.front().rec));
        if (!tab) return fail(tab.error());
        out.tab = *tab;
        for (size_t i = 1; i < plans.size(); ++i) {
            plans[i].rec.tab = out.tab;
            std::string id = plans[i].rec.id;
            session.panes.insert_or_assign(std::move(id), std::move(plans[i].rec));
        }
        session.tabs.at(out.tab).layout = ask->to_node(out.panes);
        std::vector<Json> extra;
        if (focus) extra.push_back(focus_requested_op(out.panes.front()));
        batch = SpawnBatch::of(std::move(requests));
        for (const auto& r : batch.requests) start_live_pane(*brain, r, batch.waiter);
        ref.plane.commit(std::move(extra));
    }
    brain->flush_changes();
    out.placements = std::move(placements);
    out.brain = brain;
    out.conn = job.conn;
    out.request = request;
    spawn_panes(brain, std::move(batch),
                [out = std::move(out)](pane::Failures failed) { finish_layout(out, failed); });
}

std::vector<Json> started_elsewhere(const std::vector<std::string>& panes,
                                    const std::vector<Placement>& placements, size_t end,
                                    const pane::Failures& left_out) {
    std::vector<Json> rows;
    for (size_t i = 0; i < end && i < placements.size() && i < panes.size(); ++i) {
        if (unstarted(left_out, panes[i]) || !placements[i].asked) continue;
        Json row = Json::object();
        row["pane_id"] = panes[i];
        row["instead_of"] = *placements[i].asked;
        row["cwd"] = text_or_null(placements[i].folder);
        rows.push_back(std::move(row));
    }
    return rows;
}

void finish_layout(const LayoutAnswer& a, const pane::Failures& failed) {
    if (failed.size() == a.panes.size()) {
        forget_unstarted(*a.brain, failed);
        const std::string reason = failed.empty() ? std::string() : failed.front().message;
        control::reply(*a.conn, a.request, control::Failure{"not_started", reason});
        return;
    }
    forget_unstarted(*a.brain, failed);
    Json out = Json::object();
    out["workspace_id"] = a.space;
    out["tab_id"] = a.tab;
    out["pane_id"] = nullptr;
    for (const auto& pane : a.panes) {
        if (!unstarted(failed, pane)) {
            out["pane_id"] = pane;
            break;
        }
    }
    out["layout"] = params::or_null(export_tab_layout(*a.brain, a.tab));
    Json listed = Json::array();
    for (const auto& f : failed) listed.push_back(Json{{"pane_id", f.name}, {"words", f.message}});
    out["failed"] = std::move(listed);
    auto elsewhere = started_elsewhere(a.panes, a.placements, a.panes.size(), failed);
    if (!elsewhere.empty()) out["instead_of"] = Json(std::move(elsewhere));
    control::reply(*a.conn, a.request, std::move(out));
}

// --- layout.export ---

Json export_node(const session::Session& session, const layout::Node& node) {
    Json out = Json::object();
    if (const auto* split = node.as_split()) {
        out["type"] = "split";
        out["direction"] = std::string(layout::dir_name(split->dir));
        out["ratio"] =
            std::isfinite(split->ratio) ? Json(static_cast<double>(split->ratio)) : Json(nullptr);
        out["first"] = export_node(session, split->first);
        out["second"] = export_node(session, split->second);
        return out;
    }
    const std::string& id = *node.pane_name();
    out["type"] = "pane";
    out["pane_id"] = id;
    const auto it = session.panes.find(id);
    if (it == session.panes.end()) {
        out["label"] = nullptr;
        out["cwd"] = nullptr;
        return out;
    }
    const session::PaneRec& rec = it->second;
    out["label"] = text_or_null(rec.label);
    out["cwd"] = text_or_null(rec.cwd);
    if (rec.kind == session::PaneKind::Argv && rec.keep_argv) out["command"] = rec.argv;
    return out;
}

std::optional<Json> export_tab_layout(brain::Brain& brain, const std::string& tab) {
    auto ref = brain.plane();
    const auto& session = ref.plane.session();
    const auto it = session.tabs.find(tab);
    if (it == session.tabs.end()) return std::nullopt;
    const session::TabRec& rec = it->second;
    std::vector<std::string> panes;
    rec.layout.collect_panes(panes);
    Json out = Json::object();
    out["workspace_id"] = rec.space;
    out["tab_id"] = rec.id;
    out["tab_label"] = rec.label;
    out["zoomed"] = false;
    out["focused_pane_id"] = panes.empty() ? Json(nullptr) : Json(panes.front());
    out["root"] = export_node(session, rec.layout);
    return out;
}

control::Outcome layout_export(brain::Brain& brain, const Json& params) {
    std::string tab = params::text(params, params::TAB).value_or("");
    if (tab.empty()) {
        auto pane = params::required_text(params, params::PANE);
        if (!pane) return pane.error();
        auto ref = brain.plane();
        const auto& panes = ref.plane.session().panes;
        const auto it = panes.find(*pane);
        if (it == panes.end()) return params::not_found("pane", *pane);
        tab = it->second.tab;
    }
    auto exported = export_tab_layout(brain, tab);
    if (!exported) return params::not_found("tab", tab);
    return Json{{"layout", std::move(*exported)}};
}

}  // namespace brisel_mux::serve::verbs
