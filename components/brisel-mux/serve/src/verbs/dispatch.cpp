// The method table: every method of the control API with the handler that
// serves it. A method whose verb is not served by this brain yet has no
// handler and is answered like a name the brain does not know.
#include "brisel_mux/serve/verbs/dispatch.hpp"

#include <algorithm>
#include <unordered_map>

#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/verbs/close.hpp"
#include "brisel_mux/serve/verbs/create.hpp"
#include "brisel_mux/serve/verbs/explain.hpp"
#include "brisel_mux/serve/verbs/group_close.hpp"
#include "brisel_mux/serve/verbs/layouts.hpp"
#include "brisel_mux/serve/verbs/moves.hpp"
#include "brisel_mux/serve/verbs/read.hpp"
#include "brisel_mux/serve/verbs/rename.hpp"
#include "brisel_mux/serve/verbs/restart.hpp"
#include "brisel_mux/serve/verbs/resume.hpp"
#include "brisel_mux/serve/verbs/search.hpp"
#include "brisel_mux/serve/verbs/settings.hpp"
#include "brisel_mux/serve/verbs/subscribe.hpp"
#include "brisel_mux/serve/verbs/tokens.hpp"
#include "brisel_mux/serve/verbs/type.hpp"

namespace brisel_mux::serve::verbs {

namespace {

using mux_proto::ctrl::Request;
using BrainRef = std::shared_ptr<brain::Brain>;
using ConnRef = std::shared_ptr<control::ReplySink>;
using Handler = void (*)(const BrainRef&, const ConnRef&, Request&);

struct Method {
    std::string_view name;
    Handler handler;  // none: not served yet
};

// Verbs that answer on the connection's thread with their outcome.
template <control::Outcome (*Verb)(brain::Brain&, const base::json::Json&)>
void here(const BrainRef& brain, const ConnRef& conn, Request& request) {
    control::reply(*conn, request.id, Verb(*brain, request.params));
}

// Verbs that finish on the worker pool: the job owns a copy of the request
// and a reference to the connection, and answers when it is done. A pool
// that is gone drops the job unanswered.
template <void (*Verb)(std::shared_ptr<brain::Brain>, VerbJob)>
[[maybe_unused]] void pooled(const BrainRef& brain, const ConnRef& conn, Request& request) {
    brain->pool()->run([brain, job = VerbJob{std::move(request), conn}]() mutable {
        Verb(brain, std::move(job));
    });
}

void mux_info(const BrainRef& brain, const ConnRef& conn, Request& request) {
    control::reply(*conn, request.id, verbs::mux_info(*brain));
}

void subscribe(const BrainRef& brain, const ConnRef& conn, Request& request) {
    session_subscribe(*brain, conn, request.id, request.params);
}

// "space.create" reads its spawn parameters on the connection's thread, so
// that a malformed request is answered at once, then goes on on the pool.
void space_create(const BrainRef& brain, const ConnRef& conn, Request& request) {
    verbs::space_create(brain, VerbJob{std::move(request), conn});
}

// Verbs whose front runs here and whose work answers later.
template <void (*Verb)(std::shared_ptr<brain::Brain>, VerbJob)>
void kept(const BrainRef& brain, const ConnRef& conn, Request& request) {
    Verb(brain, keep_request(conn, std::move(request)));
}

template <const char* Kind>
void rename_of(const BrainRef& brain, const ConnRef& conn, Request& request) {
    control::reply(*conn, request.id, rename(*brain, request.params, Kind));
}
// Verbs answered on a pane's actor, or at once when refused.
template <void (*Verb)(const BrainRef&, const ConnRef&, uint64_t, const base::json::Json&)>
void on_pane(const BrainRef& brain, const ConnRef& conn, Request& request) {
    Verb(brain, conn, request.id, request.params);
}

constexpr char PANE[] = "pane";
constexpr char TAB[] = "tab";
constexpr char SPACE[] = "space";

template <TokenTarget Target>
void tokens_of(const BrainRef& brain, const ConnRef& conn, Request& request) {
    control::reply(*conn, request.id, report_metadata(*brain, request.params, Target));
}

constexpr Handler LATER = nullptr;

constexpr std::array<Method, 75> METHODS = {{
    // Information and settings.
    {"mux.info", mux_info},
    {"mux.configure", here<mux_configure>},
    {"theme.set", here<theme_set>},
    // Live upgrade and keeper hand-off.
    {"mux.upgrade", LATER},
    {"keeper.upgrade", LATER},
    // The session.
    {"session.subscribe", subscribe},
    {"space.close", here<space_close>},
    {"tab.create", pooled<create_tab_job>},
    {"space.create", space_create},
    {"tab.close", here<tab_close>},
    {"pane.move", here<pane_move>},
    {"pane.swap", here<pane_swap>},
    {"pane.join_tab", here<pane_join_tab>},
    {"pane.rename", rename_of<PANE>},
    {"tab.rename", rename_of<TAB>},
    {"space.rename", rename_of<SPACE>},
    {"space.reorder", here<space_reorder>},
    {"pane.break_out", here<pane_break_out>},
    {"pane.report_metadata", tokens_of<TokenTarget::Pane>},
    {"space.report_metadata", tokens_of<TokenTarget::Space>},
    {"workspace.report_metadata", tokens_of<TokenTarget::Space>},
    {"pane.tombstone", LATER},
    {"space.resume", kept<space_resume>},
    // Panes.
    {"pane.run", on_pane<pane_run>},
    {"pane.read", on_pane<pane_read>},
    {"pane.history", LATER},
    {"pane.search", on_pane<pane_search>},
    {"pane.close", here<pane_close>},
    {"pane.signal", here<pane_signal>},
    {"pane.focus", here<pane_focus>},
    {"pane.resize_split", here<pane_resize_split>},
    {"pane.layout", here<pane_layout>},
    {"pane.split", kept<pane_split>},
    {"pane.restart", kept<pane_restart>},
    {"layout.apply", kept<layout_apply>},
    {"layout.export", here<layout_export>},
    {"pane.resume", kept<pane_resume>},
    {"pane.ack", LATER},
    {"pane.get", LATER},
    {"pane.send_keys", on_pane<pane_send_keys>},
    {"pane.process_info", LATER},
    // Agents.
    {"agent.explain", on_pane<agent_explain>},
    {"agent.read", on_pane<agent_read>},
    {"agent.prompt", on_pane<agent_prompt>},
    {"agent.get", here<agent_get>},
    {"pane.report_agent", LATER},
    {"pane.report_agent_session", LATER},
    {"pane.release_agent", LATER},
    {"pane.report_telemetry", LATER},
    {"telemetry.read", LATER},
    {"telemetry.demand", LATER},
    {"telemetry.candidates", LATER},
    {"manifests.put", LATER},
    // Worktrees and files.
    {"worktree.list", LATER},
    {"worktree.create", LATER},
    {"worktree.open", LATER},
    {"worktree.remove", LATER},
    {"fs.list", LATER},
    {"fs.stat", LATER},
    {"fs.read", LATER},
    {"fs.preview", LATER},
    {"fs.write", LATER},
    {"fs.rename", LATER},
    // Letters between panes and peers.
    {"peers.in", LATER},
    {"peers.send", LATER},
    {"peers.ack", LATER},
    {"peers.name", LATER},
    {"peers.taken", LATER},
    {"peers.refused", LATER},
    {"peers.letters", LATER},
    {"peers.deliver", LATER},
    {"peers.discard", LATER},
    {"peers.presence", LATER},
    {"peers.subscribe", LATER},
    {"peers.unsubscribe", LATER},
}};

const Method* find_method(std::string_view name) {
    static const std::unordered_map<std::string_view, const Method*> index = [] {
        std::unordered_map<std::string_view, const Method*> map;
        for (const auto& method : METHODS) map.emplace(method.name, &method);
        return map;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// Takes the request into the upgrade's held list while an upgrade holds
// requests, and answers whether it did. This brain is never frozen for an
// upgrade yet, so every request runs at once.
bool run_or_defer(brain::Brain&, const ConnRef&, const Request&) {
    return false;
}

}  // namespace

bool is_unheld(std::string_view method) {
    return std::find(UNHELD_METHODS.begin(), UNHELD_METHODS.end(), method) != UNHELD_METHODS.end();
}

void control(const std::shared_ptr<brain::Brain>& brain,
             const std::shared_ptr<control::ReplySink>& conn, Request request) {
    if (!is_unheld(request.method) && run_or_defer(*brain, conn, request)) return;
    dispatch(brain, conn, std::move(request));
}

void dispatch(const std::shared_ptr<brain::Brain>& brain,
              const std::shared_ptr<control::ReplySink>& conn, Request request) {
    const Method* method = find_method(request.method);
    if (!method || !method->handler) {
        conn->respond(mux_proto::ctrl::Response::unknown_verb(request));
        return;
    }
    method->handler(brain, conn, request);
}

}  // namespace brisel_mux::serve::verbs
