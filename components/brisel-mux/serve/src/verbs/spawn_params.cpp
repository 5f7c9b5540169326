#include "brisel_mux/serve/verbs/spawn_params.hpp"

#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs {

namespace {

control::Failure bad(std::string message) {
    return control::Failure{"bad_params", std::move(message)};
}

// 0..`floor` give `floor`, up to 65,535 is taken, anything else `fallback`.
uint16_t size_param(const Json& params, std::string_view key, uint16_t floor, uint16_t fallback) {
    const auto it = params.find(key);
    if (it == params.end() || !it->is_number_integer()) return fallback;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v > 65'535) return fallback;
        return v < floor ? floor : uint16_t(v);
    }
    const int64_t v = it->get<int64_t>();
    if (v < 0 || v > 65'535) return fallback;
    return v < floor ? floor : uint16_t(v);
}

}  // namespace

std::optional<std::string> agent_label(std::string_view name, const session::AgentRules& rules) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    if (auto label = rules.parse_agent_label(name)) return label;
    return std::string(name);
}

base::Result<SpawnParams, control::Failure> SpawnParams::read(const Json& params,
                                                              const session::AgentRules& rules) {
    static const Json EMPTY = Json::object();
    const Json& p = params.is_object() ? params : EMPTY;
    SpawnParams out;

    auto argv = params::text_list(p, "argv");
    if (!argv) return base::fail_with(argv.error());
    auto command = params::text_list(p, "command");
    if (!command) return base::fail_with(command.error());
    out.argv = *argv ? std::move(*argv) : std::move(*command);
    if (out.argv && out.argv->empty()) return base::fail_with(bad("argv is empty"));

    if (auto kind = params::text(p, "kind"); kind && !kind->empty()) {
        if (*kind == "shell") {
            out.kind = SpawnKind::Shell;
        } else if (*kind == "agent") {
            out.kind = SpawnKind::Agent;
        } else if (*kind == "argv") {
            out.kind = SpawnKind::Argv;
        } else {
            return base::fail_with(
                bad("kind is shell, agent or argv, not " + serve::quoted(*kind)));
        }
    }

    if (const auto env = p.find("env"); env != p.end() && !env->is_null()) {
        if (!env->is_object()) return base::fail_with(bad("env is an object of strings"));
        for (const auto& [name, value] : env->items()) {
            if (!value.is_string()) return base::fail_with(bad("env values are strings"));
            std::string text = value.get<std::string>();
            // The keeper's block ends each entry with a NUL and splits it at
            // the first "=": neither may hide in a name, nor a NUL in a value.
            if (name.empty() ||
                name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
                text.find('\0') != std::string::npos) {
                return base::fail_with(bad("env names hold no = or NUL, and values no NUL"));
            }
            out.env.emplace_back(name, std::move(text));
        }
    }

    if (auto agent = params::text(p, "agent"); agent && !agent->empty()) {
        out.agent = agent_label(*agent, rules);
    } else {
        for (const auto& [name, value] : out.env) {
            if (same_variable_name(name, "BRISEL_AGENT")) {
                out.agent = agent_label(value, rules);
                break;
            }
        }
    }

    if (auto cwd = params::text(p, "cwd"); cwd && !cwd->empty()) out.cwd = std::move(*cwd);
    if (const auto keep = p.find("keep_argv"); keep != p.end() && keep->is_boolean()) {
        out.keep_argv = keep->get<bool>();
    }
    out.cols = size_param(p, "cols", 2, DEFAULT_COLS);
    out.rows = size_param(p, "rows", 1, DEFAULT_ROWS);
    return out;
}

bool same_variable_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

}  // namespace brisel_mux::serve::verbs
