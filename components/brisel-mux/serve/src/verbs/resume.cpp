#include "brisel_mux/serve/verbs/resume.hpp"

#include <mutex>

#include <fmt/format.h>

#include "brisel_mux/serve/folder.hpp"
#include "brisel_mux/serve/restore_steps.hpp"
#include "brisel_mux/serve/shell.hpp"
#include "brisel_mux/serve/verbs/close.hpp"
#include "brisel_mux/serve/verbs/create.hpp"
#include "brisel_mux/serve/verbs/edit.hpp"
#include "brisel_mux/serve/verbs/numbers.hpp"
#include "brisel_mux/serve/verbs/params.hpp"
#include "brisel_mux/serve/verbs/resume_line.hpp"
#include "brisel_mux/serve/verbs/type.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;

// --------------------------------------------------------------- the rules

std::optional<std::vector<std::string>> ResumeRules::resume_argv(
    const Json&, const std::vector<std::string>&) const {
    return std::nullopt;
}
bool ResumeRules::takes_no_daemon(const std::vector<std::string>&) const {
    return false;
}
std::vector<std::string> ResumeRules::no_daemon(std::vector<std::string> argv) const {
    return argv;
}
std::optional<bool> ResumeRules::codex_no_daemon() const {
    return std::nullopt;
}
std::optional<bool> ResumeRules::ask_codex_scan(base::MonoTime) const {
    return codex_no_daemon();
}

namespace {

std::mutex seams_mu;
std::shared_ptr<const ResumeRules> installed_rules;  // guarded by seams_mu
LineTyper installed_typer;                           // guarded by seams_mu; none: `type_text`

LineTyper line_typer() {
    std::lock_guard lock(seams_mu);
    if (installed_typer) return installed_typer;
    return [](const std::shared_ptr<brain::Brain>& brain, const std::shared_ptr<pane::Pane>& pane,
              std::string pane_id, std::string line, uint64_t deadline_ms, ResumeReply done) {
        type_text(brain, pane, std::move(pane_id), std::move(line), deadline_ms, std::move(done));
    };
}

control::Failure failed(std::string message) {
    return control::Failure{"failed", std::move(message)};
}

control::Failure no_pane(std::string_view pane) {
    return params::not_found("pane", pane);
}

// What a resume reads of the pane's record before it decides.
struct Facts {
    std::optional<Json> session;
    std::vector<std::string> launch;
    std::vector<std::string> argv;
    std::optional<std::string> argv_layer;
    std::optional<std::string> in_front;  // an agent in front of the shell
    std::optional<std::string> kind;      // the pane's agent
    std::string agent;                    // the agent session's
    bool own_program = false;
};

std::optional<std::string> agent_in_front(const session::AgentLayers& layers) {
    if (layers.process) return layers.process;
    if (layers.hook) return layers.hook;
    return layers.restored;
}

std::optional<Facts> read_facts(brain::Brain& brain, const std::string& pane) {
    auto ref = brain.plane();
    const auto& session = ref.plane.session();
    const auto it = session.panes.find(pane);
    if (it == session.panes.end()) return std::nullopt;
    const session::PaneRec& rec = it->second;
    Facts facts;
    facts.session = rec.agent_session;
    facts.launch = rec.resume_launch();
    facts.argv = rec.argv;
    facts.argv_layer = rec.layers.argv;
    facts.in_front = agent_in_front(rec.layers);
    facts.kind = rec.agent;
    if (facts.session && facts.session->is_object()) {
        const auto agent = facts.session->find("agent");
        if (agent != facts.session->end() && agent->is_string()) {
            facts.agent = agent->get<std::string>();
        }
    }
    facts.own_program = facts.argv_layer.has_value() ||
                        (!facts.argv.empty() &&
                         session.agent_rules->parse_agent_label(facts.argv.front()) == facts.agent);
    return facts;
}

std::string codex_hint(bool own_program, const ResumeRules& rules) {
    const char* command =
        rules.codex_no_daemon() == true ? "codex --no-daemon resume" : "codex resume";
    return own_program ? fmt::format(
                             "it is the pane's own program: start `{}` in a shell's pane and pick "
                             "one there",
                             command)
                       : fmt::format("start `{}` in it and pick one", command);
}

// What the typed way reads of the pane once it has decided.
struct ShellFacts {
    std::optional<std::string> agent_folder;
    std::optional<std::string> shell_folder;
    std::optional<std::string> program;  // the shell that reads the line
    bool folder_held = false;
    bool other_in_front = false;
};

struct TypedResume {
    std::string pane;
    std::string agent;
    std::vector<std::string> argv;
    std::string line;
    resume_line::Family family = resume_line::Family::Other;
    ShellFacts facts;
    std::shared_ptr<pane::Pane> live;
    uint64_t deadline_ms = RESUME_DEADLINE_MS;
    ResumeReply reply;
    std::optional<VerbJob> job;
};

void resume_by_typing(const std::shared_ptr<brain::Brain>& brain, TypedResume job) {
    if (job.job && control::wait_while_frozen(control::Pending{job.job->request, job.job->conn})) {
        return;
    }
    Json record = Json::object();
    record["type"] = "pane_resumed";
    record["argv"] = job.argv;
    record["by"] = "typed";

    // Until sessions are searched for where they stand, a conversation
    // stands where its agent was last seen.
    const std::optional<std::string> folder = job.facts.agent_folder;
    {
        auto ref = brain->plane();
        const auto& panes = ref.plane.session().panes;
        if (auto it = panes.find(job.pane); it != panes.end()) {
            if (auto front = agent_in_front(it->second.layers)) {
                ref.lock.unlock();
                return job.reply(failed(fmt::format(
                    "pane {} has {} in front of its shell: a resume is typed only to the shell",
                    job.pane, *front)));
            }
        }
    }

    std::string line = job.line;
    if (folder && job.facts.other_in_front) {
        record["folder_unsure"] = true;
    } else if (folder) {
        const auto& shell = job.facts.shell_folder;
        const bool there = shell && folder::folder_key(*shell) == folder::folder_key(*folder);
        if (!(job.facts.folder_held && there)) {
            if (auto moved = resume_line::change_dir(job.family, *folder, line)) {
                line = std::move(*moved);
                record["cwd"] = *folder;
                if (!there) record["moved_from"] = shell ? Json(*shell) : Json(nullptr);
            } else {
                record["folder_unsure"] = true;
            }
        }
    }

    auto typer = line_typer();
    std::optional<std::string> moved_to;
    if (record.contains("cwd")) moved_to = record["cwd"].get<std::string>();
    // The typing answers once; the first answer takes the reply.
    auto slot = std::make_shared<std::pair<std::mutex, ResumeReply>>();
    slot->second = std::move(job.reply);
    typer(brain, job.live, job.pane, std::move(line), job.deadline_ms,
          [brain, slot, record = std::move(record), moved_to, pane = job.pane, agent = job.agent,
           before = job.facts.shell_folder](control::Outcome typed) {
              ResumeReply reply;
              {
                  std::lock_guard lock(slot->first);
                  reply.swap(slot->second);
              }
              if (!reply) return;
              control::Outcome outcome = std::holds_alternative<control::Failure>(typed)
                                             ? std::move(typed)
                                             : control::Outcome(record);
              brain->pool()->run([brain, pane, agent, moved_to, before,
                                  outcome = std::move(outcome), reply = std::move(reply)] {
                  resume_bookkeeping(*brain, pane, agent, moved_to, before, outcome, reply);
              });
          });
}

void resume_in_pane(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                    const Facts& facts, std::vector<std::string> argv, uint32_t grace_ms,
                    uint64_t deadline_ms, ResumeReply reply, std::optional<VerbJob> job) {
    if (facts.own_program) {
        RestartJob restart;
        restart.pane = pane;
        restart.argv = argv;
        restart.grace_ms = grace_ms;
        restart.job = std::move(job);
        restart.done = [brain, pane, argv, reply = std::move(reply)](RestartOutcome outcome) {
            finish_resume(outcome, pane, argv, *brain, reply);
        };
        brain->pool()->run([brain, restart = std::move(restart)]() mutable {
            restart_pane_job(brain, std::move(restart));
        });
        return;
    }
    if (facts.in_front) {
        return reply(failed(
            fmt::format("pane {} has {} in front of its shell: a resume is typed only to the shell",
                        pane, *facts.in_front)));
    }
    auto live = live_pane(*brain, Json{{"pane", pane}});
    if (!live) return reply(live.error());

    TypedResume typed;
    {
        auto ref = brain->plane();
        const auto& session = ref.plane.session();
        const auto it = session.panes.find(pane);
        if (it == session.panes.end()) {
            ref.lock.unlock();
            return reply(no_pane(pane));
        }
        const session::PaneRec& rec = it->second;
        typed.facts.agent_folder = rec.agent_cwd;
        typed.facts.shell_folder = rec.cwd;
        if (!rec.argv.empty()) {
            typed.facts.program = rec.argv.front();
        } else if (session.shell && !session.shell->empty()) {
            typed.facts.program = session.shell->front();
        } else {
            typed.facts.program = shell::default_shell();
        }
        typed.facts.folder_held = rec.cwd_reported;
        typed.facts.other_in_front = rec.marks && !rec.marks->at_prompt;
    }
    typed.family = resume_line::family_of(typed.facts.program);
    auto line = resume_line::command(typed.family, argv, pane, typed.facts.program);
    if (!line) return reply(line.error());
    typed.pane = pane;
    typed.agent = facts.agent;
    typed.argv = std::move(argv);
    typed.line = std::move(*line);
    typed.live = std::move(*live);
    typed.deadline_ms = deadline_ms;
    typed.reply = std::move(reply);
    typed.job = std::move(job);
    brain->pool()->run(
        [brain, typed = std::move(typed)]() mutable { resume_by_typing(brain, std::move(typed)); });
}

// A JSON number holding a non-negative integer, else `fallback`.
uint64_t deadline_param(const Json& params) {
    const auto it = params.find("deadline_ms");
    if (it != params.end() && it->is_number_unsigned()) return it->get<uint64_t>();
    if (it != params.end() && it->is_number_integer() && it->get<int64_t>() >= 0) {
        return static_cast<uint64_t>(it->get<int64_t>());
    }
    return RESUME_DEADLINE_MS;
}

}  // namespace

void set_resume_rules(std::shared_ptr<const ResumeRules> rules) {
    std::lock_guard lock(seams_mu);
    installed_rules = std::move(rules);
}

std::shared_ptr<const ResumeRules> resume_rules() {
    std::lock_guard lock(seams_mu);
    if (!installed_rules) installed_rules = std::make_shared<const ResumeRules>();
    return installed_rules;
}

void set_line_typer(LineTyper typer) {
    std::lock_guard lock(seams_mu);
    installed_typer = std::move(typer);
}

void resume_agent(const std::shared_ptr<brain::Brain>& brain, const std::string& pane,
                  uint32_t grace_ms, uint64_t deadline_ms, ResumeReply reply,
                  std::optional<VerbJob> job) {
    auto facts = read_facts(*brain, pane);
    if (!facts) return reply(no_pane(pane));
    const auto rules = resume_rules();
    if (!facts->session) {
        if (facts->kind == "codex") {
            return reply(failed(fmt::format(
                "pane {} keeps no agent session to resume: no conversation recorded for this "
                "codex - {}",
                pane, codex_hint(facts->own_program, *rules))));
        }
        return reply(failed(fmt::format("pane {} keeps no agent session to resume", pane)));
    }
    auto argv = rules->resume_argv(*facts->session, facts->launch);
    if (!argv) {
        return reply(failed(fmt::format("no resume verb is known for {}", facts->session->dump())));
    }
    if (facts->own_program && rules->takes_no_daemon(*argv)) {
        const auto since = brain->clock().now();
        brain->pool()->run([brain, pane, facts = std::move(*facts), argv = std::move(*argv), rules,
                            since, grace_ms, deadline_ms, reply = std::move(reply),
                            job = std::move(job)]() mutable {
            if (rules->ask_codex_scan(since) == true) argv = rules->no_daemon(std::move(argv));
            resume_in_pane(brain, pane, facts, std::move(argv), grace_ms, deadline_ms,
                           std::move(reply), std::move(job));
        });
        return;
    }
    resume_in_pane(brain, pane, *facts, std::move(*argv), grace_ms, deadline_ms, std::move(reply),
                   std::move(job));
}

void pane_resume(std::shared_ptr<brain::Brain> brain, VerbJob job) {
    const Json& p = job.request.params;
    auto pane = params::required_text(p, params::PANE);
    if (!pane) return control::reply(*job.conn, job.request.id, pane.error());
    const uint32_t grace = grace_param(p);
    const uint64_t deadline = deadline_param(p);
    ResumeReply reply = [conn = job.conn, id = job.request.id](control::Outcome outcome) {
        control::reply(*conn, id, std::move(outcome));
    };
    resume_agent(brain, *pane, grace, deadline, std::move(reply), std::move(job));
}

void space_resume(std::shared_ptr<brain::Brain> brain, VerbJob job) {
    const Json& p = job.request.params;
    const auto answer = [&](control::Outcome outcome) {
        control::reply(*job.conn, job.request.id, std::move(outcome));
    };
    auto key = p.find("space");
    if (key == p.end()) key = p.find("workspace_id");
    if (key == p.end() || !key->is_string()) {
        return answer(control::Failure{"bad_params", "space is missing"});
    }
    const std::string space = key->get<std::string>();
    std::vector<std::string> waiting;
    {
        auto ref = brain->plane();
        const auto& session = ref.plane.session();
        if (!session.space(space)) {
            ref.lock.unlock();
            return answer(params::not_found("Space", space));
        }
        for (const auto& id : session.space_panes(space)) {
            const auto it = session.panes.find(id);
            if (it != session.panes.end() && it->second.resume_waiting) waiting.push_back(id);
        }
    }
    const auto dismiss = p.find("dismiss");
    if (dismiss != p.end() && dismiss->is_boolean() && dismiss->get<bool>()) {
        (void)session_edit(*brain, [&](session::Session& session) {
            for (const auto& id : waiting) {
                if (auto it = session.panes.find(id); it != session.panes.end()) {
                    it->second.resume_waiting = false;
                }
            }
            return std::optional<control::Failure>();
        });
        return answer(Json{{"dismissed", waiting.size()}});
    }
    if (waiting.empty()) return answer(Json{{"resumed", Json::array()}, {"failed", Json::array()}});
    const uint32_t grace = grace_param(p);
    const uint64_t deadline = deadline_param(p);
    auto report = std::make_shared<restore::ResumeReport>(waiting.size(), job.conn, job.request.id);
    for (const auto& id : waiting) {
        resume_agent(
            brain, id, grace, deadline,
            [report, id](control::Outcome outcome) { report->report(id, std::move(outcome)); },
            std::nullopt);
    }
}

void finish_resume(const RestartOutcome& outcome, const std::string& pane,
                   const std::vector<std::string>& argv, brain::Brain& brain,
                   const ResumeReply& reply) {
    if (!outcome) return reply(outcome.error());
    (void)session_edit(brain, [&](session::Session& session) {
        if (auto it = session.panes.find(pane); it != session.panes.end()) {
            it->second.resume_waiting = false;
        }
        return std::optional<control::Failure>();
    });
    Json out = Json::object();
    out["type"] = "pane_resumed";
    out["argv"] = argv;
    out["by"] = "restart";
    reply(with_instead_of(std::move(out), *outcome));
}

void resume_bookkeeping(brain::Brain& brain, const std::string& pane, const std::string& agent,
                        const std::optional<std::string>& moved_to,
                        const std::optional<std::string>& folder_before, control::Outcome outcome,
                        const ResumeReply& reply) {
    if (std::holds_alternative<control::Failure>(outcome)) return reply(std::move(outcome));
    const auto now = brain.clock().now();
    (void)session_edit(brain, [&](session::Session& session) {
        const auto it = session.panes.find(pane);
        if (it == session.panes.end()) return std::optional<control::Failure>();
        session::PaneRec& rec = it->second;
        rec.resume_waiting = false;
        const auto& rules = *session.agent_rules;
        (void)rec.typed_agent(rules.parse_agent_label(agent).value_or(agent), true, rules, now);
        if (moved_to && rec.cwd == folder_before) {
            rec.cwd = *moved_to;
            (void)session.follow_space_folder(pane, folder_before, *moved_to);
        }
        return std::optional<control::Failure>();
    });
    reply(std::move(outcome));
}

}  // namespace brisel_mux::serve::verbs
