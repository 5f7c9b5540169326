#include "brisel_mux/serve/verbs/restart.hpp"

#include "brisel_mux/serve/checkout/probe.hpp"
#include "brisel_mux/serve/out.hpp"
#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/shell.hpp"
#include "brisel_mux/serve/verbs/close.hpp"
#include "brisel_mux/serve/verbs/create.hpp"
#include "brisel_mux/serve/verbs/edit.hpp"
#include "brisel_mux/serve/verbs/params.hpp"
#include "brisel_mux/serve/verbs/plan.hpp"
#include "brisel_mux/serve/verbs/spawn.hpp"
#include "mux_proto/mw.hpp"

namespace brisel_mux::serve::verbs {

namespace {

namespace kp = mux_proto::kp;
namespace mw = mux_proto::mw;

// What the record knew about the program that ran: none of it holds for
// the new one.
void forget_program(session::PaneRec& rec) {
    rec.marks.reset();
    rec.content_offset = 0;
    rec.last_output_at = 0;
    rec.user_vars.clear();
    rec.progress.reset();
    rec.foreground_cwd.reset();
    rec.agent_cwd.reset();
    rec.title.reset();
    rec.program_status.reset();
    rec.program_status_at.reset();
    rec.screen_state.reset();
    rec.settled.reset();
    rec.layers.process.reset();
    rec.layers.at_prompt = false;
}

// Every watcher of the old program is let go and told why; a client that
// wants the new program's output opens the pane again.
void end_watchers(brain::Brain& brain, uint64_t number) {
    auto pane = brain.pane(number);
    if (!pane) return;
    std::vector<pane::Watch> watchers;
    {
        auto [lock, wire] = pane->lock_wire();
        watchers.swap(wire.watchers);
    }
    for (const auto& w : watchers) {
        if (auto out = w.out.lock()) {
            out->push(w.stream_id,
                      mw::rec::Ended{mw::ended::PANE_GONE, std::string(RESTARTED_TEXT)});
        }
    }
}

}  // namespace

void pane_restart(std::shared_ptr<brain::Brain> brain, VerbJob job) {
    const Json& p = job.request.params;
    auto pane = params::required_text(p, params::PANE);
    if (!pane) return control::reply(*job.conn, job.request.id, pane.error());
    auto argv = params::text_list(p, "argv");
    if (!argv) return control::reply(*job.conn, job.request.id, argv.error());
    RestartJob restart;
    restart.pane = std::move(*pane);
    restart.argv = std::move(*argv);
    restart.grace_ms = grace_param(p);
    restart.done = [brain, pane = restart.pane, conn = job.conn,
                    request = job.request.id](RestartOutcome outcome) {
        finish_restart(outcome, pane, brain, conn, request);
    };
    restart.job = std::move(job);
    brain->pool()->run([brain, restart = std::move(restart)]() mutable {
        restart_pane_job(brain, std::move(restart));
    });
}

void restart_pane_job(const std::shared_ptr<brain::Brain>& brain, RestartJob job) {
    const auto size = live_size(*brain, job.pane)
                          .value_or(std::pair<uint16_t, uint16_t>{SpawnParams::DEFAULT_COLS,
                                                                  SpawnParams::DEFAULT_ROWS});
    std::optional<std::string> folder;
    {
        auto ref = brain->plane();
        const auto& panes = ref.plane.session().panes;
        if (auto it = panes.find(job.pane); it != panes.end()) folder = it->second.cwd;
    }
    std::optional<std::string> replacement;
    if (folder) replacement = checkout::usable_folder(*folder, checkout::home_folder());
    if (job.job && control::wait_while_frozen(control::Pending{job.job->request, job.job->conn})) {
        return;
    }

    const std::string shell = shell::default_shell();
    SpawnBatch batch;
    uint64_t old = 0;
    {
        auto ref = brain->plane();
        auto& session = ref.plane.session();
        auto undo = session.undo_point();
        auto fail = [&](const Refusal& refusal) {
            session.undo(std::move(undo));
            job.done(base::fail_with(params::failure_of(refusal)));
        };
        auto ids = session::Session::new_pane_ids(session.ids);
        if (!ids) return fail(ids.error());
        const uint64_t number = ids->second;
        const auto it = session.panes.find(job.pane);
        if (it == session.panes.end()) return fail(Refusal::not_found("pane", job.pane));
        session::PaneRec& rec = it->second;

        std::vector<std::string> program;
        if (job.argv) {
            program = *job.argv;
        } else if (!rec.argv.empty()) {
            program = rec.argv;
        } else if (session.shell && !session.shell->empty()) {
            program = *session.shell;
        } else {
            program = {shell};
        }
        old = rec.keeper;
        rec.keeper = number;
        rec.argv = program;
        rec.layers.argv = program.empty() ? std::nullopt
                                          : session.agent_rules->parse_agent_label(program.front());
        rec.dormant = false;
        rec.wake = false;
        forget_program(rec);
        rec.refresh_agent(*session.agent_rules, brain->clock().now());
        if (replacement && rec.cwd == folder) rec.cwd = replacement;

        SpawnRequest spawn{job.pane,   program, replacement.value_or(rec.cwd.value_or("")),
                           {},         number,  size.first,
                           size.second};
        batch = SpawnBatch::of({std::move(spawn)});
        start_live_pane(*brain, batch.requests.front(), batch.waiter);
        ref.plane.commit();
    }
    brain->flush_changes();

    end_watchers(*brain, old);
    if (old != 0) brain->sink().send(kp::Close{old, job.grace_ms});
    const std::optional<std::string> asked = replacement ? folder : std::nullopt;
    spawn_panes(brain, std::move(batch),
                [brain, pane = job.pane, asked, done = std::move(job.done)](pane::Failures failed) {
                    restart_completion(brain, pane, asked, done, failed);
                });
}

void restart_completion(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                        const std::optional<std::string>& asked, const RestartDone& done,
                        const pane::Failures& failed) {
    if (!failed.empty()) {
        (void)session_edit(*brain, [&](session::Session& session) {
            if (auto it = session.panes.find(pane); it != session.panes.end()) {
                it->second.keeper = 0;
                it->second.dormant = true;
                it->second.foreground_cwd.reset();
            }
            return std::optional<control::Failure>();
        });
        done(base::fail_with(control::Failure{"not_started", failed.front().message}));
        return;
    }
    // Waking the pane's sleepers has nothing to wake until restored panes
    // sleep here.
    done(asked);
}

void finish_restart(const RestartOutcome& outcome, const std::string& pane,
                    const std::shared_ptr<brain::Brain>& brain,
                    const std::shared_ptr<control::ReplySink>& conn, uint64_t request) {
    if (!outcome) return control::reply(*conn, request, outcome.error());
    Json out = Json::object();
    {
        auto ref = brain->plane();
        auto rec = ref.plane.session().pane_json(pane, brain->clock().now());
        out["pane"] = rec ? std::move(*rec) : Json(nullptr);
    }
    control::reply(*conn, request, with_instead_of(std::move(out), *outcome));
}

void stamp_typed_agent(brain::Brain& brain, const std::string& pane) {
    const auto now = brain.clock().now();
    (void)session_edit(brain, [&](session::Session& session) {
        if (auto it = session.panes.find(pane); it != session.panes.end()) {
            (void)it->second.agent_typed(now);
        }
        return std::optional<control::Failure>();
    });
}

}  // namespace brisel_mux::serve::verbs
