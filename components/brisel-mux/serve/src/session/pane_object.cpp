#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session {

using base::json::Json;

namespace {

constexpr size_t PANE_OBJECT_KEYS = 32;

// Appends a key the object does not hold yet; unlike `operator[]` it does
// not search the keys already there.
void put(Json& object, std::string_view key, Json value) {
    object.get_ref<Json::object_t&>().emplace_back(std::string(key), std::move(value));
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

template <class T>
Json number_or_null(const std::optional<T>& n) {
    return n ? Json(*n) : Json(nullptr);
}

Json letters_json(const PaneRec& p) {
    Json out = Json::object();
    put(out, "own", p.own);
    put(out, "far", p.far);
    put(out, "queued", p.queued);
    put(out, "bounced", p.bounced);
    if (p.letters_since) put(out, "since", *p.letters_since);
    if (p.held) put(out, "held", *p.held);
    return out;
}

Json program_status_json(const std::optional<ProgramStatus>& status) {
    if (!status) return nullptr;
    Json out = Json::object();
    put(out, "state", std::string(program_state_word(status->state)));
    const auto kind = program_kind_word(status->kind);
    put(out, "kind", kind ? Json(std::string(*kind)) : Json(nullptr));
    put(out, "msg", text_or_null(status->msg));
    put(out, "app", text_or_null(status->app));
    put(out, "title", text_or_null(status->title));
    // Widened so that the percent is written as a number, never a byte.
    put(out, "progress", status->progress ? Json(uint64_t(*status->progress)) : Json(nullptr));
    return out;
}

Json progress_json(const std::optional<Progress>& progress) {
    if (!progress) return nullptr;
    Json out = Json::object();
    put(out, "state", std::string(progress_word(progress->state)));
    put(out, "percent", progress->percent ? Json(uint64_t(*progress->percent)) : Json(nullptr));
    return out;
}

}  // namespace

Json pane_object(const TabMap& tabs, const PaneRec& p, const AgentRules& rules) {
    const auto tab = tabs.find(p.tab);
    Json out = Json::object();
    // Room for every key at once: the view builds one object per pane on
    // each commit.
    out.get_ref<Json::object_t&>().reserve(PANE_OBJECT_KEYS);
    put(out, "pane_id", p.id);
    put(out, "terminal_id", p.id);
    put(out, "workspace_id", tab == tabs.end() ? std::string() : tab->second.space);
    put(out, "tab_id", p.tab);
    put(out, "label", text_or_null(p.label));
    put(out, "kind", std::string(kind_word(p.kind)));
    put(out, "cwd", text_or_null(p.cwd));
    put(out, "foreground_cwd", text_or_null(p.foreground_cwd));
    put(out, "at_prompt", p.at_prompt());
    put(out, "shared_codex", p.layers.shared_codex);
    put(out, "title", text_or_null(p.title));
    put(out, "terminal_title", text_or_null(p.title));
    put(out, "agent", text_or_null(p.agent));
    put(out, "display_agent", text_or_null(p.agent));
    put(out, "agent_status", std::string(p.status_word(rules)));
    out["agent_source"] =
        p.agent_source ? Json(std::string(source_word(*p.agent_source))) : Json(nullptr);
    put(out, "agent_session", p.agent_session ? *p.agent_session : Json(nullptr));
    put(out, "seen", p.seen);
    put(out, "tokens", tokens_client(p.tokens));
    put(out, "dormant", p.dormant);
    put(out, "resume_waiting", p.resume_waiting);
    put(out, "content_offset", p.content_offset);
    put(out, "last_output_at", p.last_output_at);
    put(out, "letters", letters_json(p));
    put(out, "program_status", program_status_json(p.program_status));
    put(out, "progress", progress_json(p.progress));
    if (p.marks) {
        put(out, "last_exit", number_or_null(p.marks->last_exit));
        put(out, "last_failed", number_or_null(p.marks->last_failed));
        put(out, "last_command", text_or_null(p.marks->last_command));
    } else {
        put(out, "last_exit", nullptr);
        put(out, "last_failed", nullptr);
        put(out, "last_command", nullptr);
    }
    Json vars = Json::object();
    for (const auto& [name, value] : p.user_vars) vars[name] = value;
    put(out, "user_vars", std::move(vars));
    std::optional<Json> stable;
    if (p.telemetry_bound()) stable = p.telemetry->stable();
    put(out, "telemetry", stable ? std::move(*stable) : Json(nullptr));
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
