#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session {

using base::json::Json;

namespace {

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

template <class T>
Json number_or_null(const std::optional<T>& n) {
    return n ? Json(*n) : Json(nullptr);
}

Json letters_json(const PaneRec& p) {
    Json out = Json::object();
    out["own"] = p.own;
    out["far"] = p.far;
    out["queued"] = p.queued;
    out["bounced"] = p.bounced;
    if (p.letters_since) out["since"] = *p.letters_since;
    if (p.held) out["held"] = *p.held;
    return out;
}

Json program_status_json(const std::optional<ProgramStatus>& status) {
    if (!status) return nullptr;
    Json out = Json::object();
    out["state"] = std::string(program_state_word(status->state));
    const auto kind = program_kind_word(status->kind);
    out["kind"] = kind ? Json(std::string(*kind)) : Json(nullptr);
    out["msg"] = text_or_null(status->msg);
    out["app"] = text_or_null(status->app);
    out["title"] = text_or_null(status->title);
    // Widened so that the percent is written as a number, never a byte.
    out["progress"] = status->progress ? Json(uint64_t(*status->progress)) : Json(nullptr);
    return out;
}

Json progress_json(const std::optional<Progress>& progress) {
    if (!progress) return nullptr;
    Json out = Json::object();
    out["state"] = std::string(progress_word(progress->state));
    out["percent"] = progress->percent ? Json(uint64_t(*progress->percent)) : Json(nullptr);
    return out;
}

}  // namespace

Json pane_object(const TabMap& tabs, const PaneRec& p, const AgentRules& rules) {
    const auto tab = tabs.find(p.tab);
    Json out = Json::object();
    out["pane_id"] = p.id;
    out["terminal_id"] = p.id;
    out["workspace_id"] = tab == tabs.end() ? std::string() : tab->second.space;
    out["tab_id"] = p.tab;
    out["label"] = text_or_null(p.label);
    out["kind"] = std::string(kind_word(p.kind));
    out["cwd"] = text_or_null(p.cwd);
    out["foreground_cwd"] = text_or_null(p.foreground_cwd);
    out["at_prompt"] = p.at_prompt();
    out["shared_codex"] = p.layers.shared_codex;
    out["title"] = text_or_null(p.title);
    out["terminal_title"] = text_or_null(p.title);
    out["agent"] = text_or_null(p.agent);
    out["display_agent"] = text_or_null(p.agent);
    out["agent_status"] = std::string(p.status_word(rules));
    out["agent_source"] =
        p.agent_source ? Json(std::string(source_word(*p.agent_source))) : Json(nullptr);
    out["agent_session"] = p.agent_session ? *p.agent_session : Json(nullptr);
    out["seen"] = p.seen;
    out["tokens"] = tokens_client(p.tokens);
    out["dormant"] = p.dormant;
    out["resume_waiting"] = p.resume_waiting;
    out["content_offset"] = p.content_offset;
    out["last_output_at"] = p.last_output_at;
    out["letters"] = letters_json(p);
    out["program_status"] = program_status_json(p.program_status);
    out["progress"] = progress_json(p.progress);
    if (p.marks) {
        out["last_exit"] = number_or_null(p.marks->last_exit);
        out["last_failed"] = number_or_null(p.marks->last_failed);
        out["last_command"] = text_or_null(p.marks->last_command);
    } else {
        out["last_exit"] = nullptr;
        out["last_failed"] = nullptr;
        out["last_command"] = nullptr;
    }
    Json vars = Json::object();
    for (const auto& [name, value] : p.user_vars) vars[name] = value;
    out["user_vars"] = std::move(vars);
    std::optional<Json> stable;
    if (p.telemetry_bound()) stable = p.telemetry->stable();
    out["telemetry"] = stable ? std::move(*stable) : Json(nullptr);
    return out;
}

Json pane_telemetry(const PaneRec& p, base::MonoTime now) {
    if (!p.telemetry_bound()) return nullptr;
    auto snap = p.telemetry->snapshot(now);
    return snap ? std::move(*snap) : Json(nullptr);
}

Json client_worktree(const Space& space) {
    if (auto tree = space.tree()) return std::move(*tree);
    if (space.checkout_folder && space.checkout_facts) return *space.checkout_facts;
    return nullptr;
}

}  // namespace brisel_mux::serve::session
