#include "brisel_mux/serve/session/pane_rec.hpp"

#include "brisel_mux/serve/states.hpp"

namespace brisel_mux::serve::session {

std::string_view state_word(AgentState state) {
    switch (state) {
        case AgentState::Idle:
            return "idle";
        case AgentState::Working:
            return "working";
        case AgentState::Blocked:
            return "blocked";
        case AgentState::Unknown:
            return "unknown";
    }
    return "unknown";
}

std::string_view kind_word(PaneKind kind) {
    switch (kind) {
        case PaneKind::Shell:
            return "shell";
        case PaneKind::Agent:
            return "agent";
        case PaneKind::Argv:
            return "argv";
    }
    return "shell";
}

std::optional<PaneKind> kind_from_word(std::string_view word) {
    for (PaneKind kind : {PaneKind::Shell, PaneKind::Agent, PaneKind::Argv}) {
        if (kind_word(kind) == word) return kind;
    }
    return std::nullopt;
}

std::string_view program_state_word(ProgramState state) {
    switch (state) {
        case ProgramState::Idle:
            return "idle";
        case ProgramState::Working:
            return "working";
        case ProgramState::Done:
            return "done";
        case ProgramState::Blocked:
            return "blocked";
        case ProgramState::Error:
            return "error";
        case ProgramState::Clear:
            return "clear";
    }
    return "idle";
}

AgentState agent_state_of(ProgramState state) {
    switch (state) {
        case ProgramState::Working:
            return AgentState::Working;
        case ProgramState::Blocked:
            return AgentState::Blocked;
        case ProgramState::Idle:
        case ProgramState::Done:
        case ProgramState::Error:
        case ProgramState::Clear:
            return AgentState::Idle;
    }
    return AgentState::Idle;
}

std::optional<std::string_view> program_kind_word(ProgramKind kind) {
    switch (kind) {
        case ProgramKind::Permission:
            return "permission";
        case ProgramKind::Question:
            return "question";
        case ProgramKind::Auth:
            return "auth";
        case ProgramKind::None:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string state_by_text(const StateBy& decided) {
    struct Text {
        std::string operator()(const by::Hook& h) const { return "hook:" + h.word; }
        std::string operator()(const by::Program& p) const { return "program:" + p.word; }
        std::string operator()(const by::Screen& s) const {
            return "screen:" + s.word.value_or("fallback");
        }
        std::string operator()(const by::Fallback&) const { return "fallback"; }
    };
    return std::visit(Text{}, decided);
}

Sighting* Sighting::update(const std::optional<std::string>& new_name, base::MonoTime now) {
    if (!new_name) {
        name.reset();
        return nullptr;
    }
    if (name == new_name) return this;
    name = new_name;
    since = now;
    confirmed = now;
    mark_a = 0;
    mark_b = 0;
    return this;
}

std::string_view source_word(AgentSource source) {
    switch (source) {
        case AgentSource::Spawn:
            return "spawn";
        case AgentSource::Hook:
            return "hook";
        case AgentSource::Argv:
            return "argv";
        case AgentSource::Process:
            return "process";
        case AgentSource::Restored:
            return "restored";
        case AgentSource::Title:
            return "title";
    }
    return "spawn";
}

std::optional<Resolved> AgentLayers::resolved(const std::optional<std::string>& title,
                                              const AgentRules& rules) const {
    const std::pair<const std::optional<std::string>*, AgentSource> named[] = {
        {&spawn, AgentSource::Spawn},
        {&hook, AgentSource::Hook},
        {&argv, AgentSource::Argv},
        {&process, AgentSource::Process},
    };
    for (const auto& [layer, source] : named) {
        if (*layer) return Resolved{**layer, source};
    }
    if (at_prompt) return std::nullopt;
    if (restored) return Resolved{*restored, AgentSource::Restored};
    if (title) {
        if (auto agent = rules.title_agent(*title)) {
            return Resolved{std::move(*agent), AgentSource::Title};
        }
    }
    return std::nullopt;
}

std::string_view progress_word(ProgressState state) {
    switch (state) {
        case ProgressState::Normal:
            return "normal";
        case ProgressState::Error:
            return "error";
        case ProgressState::Indeterminate:
            return "indeterminate";
        case ProgressState::Paused:
            return "paused";
    }
    return "normal";
}

PaneRec::PaneRec(std::string id_, std::string tab_, uint64_t keeper_, PaneKind kind_)
    : id(std::move(id_)),
      tab(std::move(tab_)),
      keeper(keeper_),
      kind(kind_),
      dormant(keeper_ == 0) {}

bool PaneRec::refresh_agent(const AgentRules& rules, base::MonoTime now) {
    update_spawn_seen(now);
    update_hook_seen(now);
    std::optional<Resolved> r = layers.resolved(title, rules);
    bool changed;
    if (!r) {
        hook_state.reset();
        hook_full = false;
        changed = agent.has_value();
    } else if (agent == r->agent) {
        agent_source = r->source;
        return false;
    } else {
        changed = true;
    }
    if (telemetry) telemetry->mark_stale();
    if (r || agent) {
        screen_state.reset();
        held.reset();
    }
    if (r) {
        agent = std::move(r->agent);
        agent_source = r->source;
    } else {
        agent.reset();
        agent_source.reset();
    }
    return changed;
}

bool PaneRec::typed_agent(std::optional<std::string> name, bool confirmed, const AgentRules& rules,
                          base::MonoTime now) {
    spawn_seen = Sighting{name, now, confirmed ? std::optional(now) : std::nullopt, 0, 0};
    layers.spawn = std::move(name);
    kind = PaneKind::Agent;
    return refresh_agent(rules, now);
}

Sighting* PaneRec::agent_typed(base::MonoTime now) {
    Sighting* s = update_spawn_seen(now);
    if (s && !s->confirmed) s->confirmed = now;
    return s;
}

Sighting* PaneRec::update_spawn_seen(base::MonoTime now) {
    return spawn_seen.update(layers.spawn, now);
}

Sighting* PaneRec::update_hook_seen(base::MonoTime now) {
    return hook_seen.update(layers.hook, now);
}

namespace {

Decided by_hook(const std::string& word) {
    AgentState state = AgentState::Unknown;
    if (word == "working") {
        state = AgentState::Working;
    } else if (word == "blocked") {
        state = AgentState::Blocked;
    } else if (word == "idle") {
        state = AgentState::Idle;
    }
    return {state, by::Hook{word}};
}

}  // namespace

Decided PaneRec::state_by(const AgentRules& rules) const {
    if (hook_full && hook_state && layers.hook &&
        states::full_lifecycle(layers.hook_source, *layers.hook)) {
        return by_hook(*hook_state);
    }
    if (program_status) {
        return {agent_state_of(program_status->state),
                by::Program{std::string(program_state_word(program_status->state))}};
    }
    if (screen_state) return {screen_state->state, by::Screen{screen_state->word}};
    if (hook_state) return by_hook(*hook_state);
    if (agent && !dormant) {
        const std::optional<std::string> label = rules.parse_agent_label(*agent);
        if (label && *label != "codex") return {AgentState::Idle, by::Fallback{}};
    }
    return {AgentState::Unknown, by::Fallback{}};
}

std::string_view PaneRec::status_word(const AgentRules& rules) const {
    const AgentState s = state(rules);
    if (s == AgentState::Idle && !seen) return "done";
    return state_word(s);
}

AgentState PaneRec::settle(const AgentRules& rules) {
    const AgentState s = state(rules);
    if (settled && *settled != s) {
        if (s != AgentState::Idle) {
            seen = true;
        } else if (*settled == AgentState::Working || *settled == AgentState::Blocked) {
            seen = false;
        }
    }
    settled = s;
    return s;
}

namespace {

bool finished(ProgramState state) {
    return state == ProgramState::Done || state == ProgramState::Error;
}

}  // namespace

void PaneRec::set_program_status(ProgramStatus status, base::MonoTime now) {
    if (finished(status.state) && !(program_status && finished(program_status->state))) {
        seen = false;
    }
    program_status = std::move(status);
    program_status_at = now;
}

void PaneRec::program_gone(base::MonoTime at) {
    if (program_status &&
        (program_status->state == ProgramState::Working ||
         program_status->state == ProgramState::Blocked) &&
        program_status_at && *program_status_at < at) {
        program_status.reset();
    }
}

bool PaneRec::at_prompt() const {
    return marks ? marks->at_prompt : layers.at_prompt;
}

namespace {

std::optional<std::string> session_text(const std::optional<base::json::Json>& session,
                                        const char* key) {
    if (!session || !session->is_object()) return std::nullopt;
    const auto it = session->find(key);
    if (it == session->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::vector<std::string> PaneRec::resume_launch() const {
    if (!argv.empty()) return argv;
    if (resume_flags.empty()) return {};
    std::vector<std::string> launch;
    launch.reserve(resume_flags.size() + 1);
    launch.push_back(session_text(agent_session, "agent").value_or(""));
    launch.insert(launch.end(), resume_flags.begin(), resume_flags.end());
    return launch;
}

std::vector<std::string> PaneRec::resume_flags_now(const AgentRules& rules) const {
    if (const auto agent_name = session_text(agent_session, "agent");
        agent_name && !argv.empty() && rules.parse_agent_label(argv.front()) == agent_name) {
        return rules.keep_flags(*agent_name, std::span<const std::string>(argv).subspan(1))
            .value_or(std::vector<std::string>{});
    }
    if (!argv.empty()) return {};
    return resume_flags;
}

bool PaneRec::telemetry_bound() const {
    if (!telemetry || dormant || !layers.hook) return false;
    const RelayIdentity& who = telemetry->identity();
    if (who.keeper != keeper || who.binding_epoch != binding_epoch) return false;
    if (who.source != layers.hook_source || who.agent != *layers.hook) return false;
    return session_text(agent_session, "kind") == "id" &&
           session_text(agent_session, "source") == who.source &&
           session_text(agent_session, "agent") == who.agent &&
           session_text(agent_session, "value") == who.session;
}

}  // namespace brisel_mux::serve::session
