#include "brisel_mux/serve/verbs/tokens.hpp"

#include "brisel_mux/serve/session/tokens.hpp"
#include "brisel_mux/serve/verbs/edit.hpp"
#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;
using control::Failure;

control::Outcome report_metadata(brain::Brain& brain, const Json& params, TokenTarget target) {
    auto source = params::text(params, "source");
    if (!source || source->empty()) source = "client";
    const Json* tokens = params::member(params, "tokens");
    if (!tokens || !tokens->is_object()) return params::bad_params("tokens is an object");
    // In the order the request lists them: a later change of the same name
    // wins, and a stop part-way refuses the whole patch.
    std::vector<session::TokenChange> patch;
    for (const auto& [name, value] : tokens->items()) {
        patch.push_back(session::TokenChange{
            name, value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt});
    }
    const auto ttl = params::number(params, "ttl_ms");
    const bool space = target == TokenTarget::Space;
    auto id = params::required_text(params, space ? params::SPACE : params::PANE);
    if (!id) return id.error();
    const uint64_t now = session::now_ms(brain.clock());

    auto refused = session_edit(brain, [&](session::Session& s) -> std::optional<Failure> {
        session::TokenMap* map = nullptr;
        if (space) {
            auto* found = s.space_mut(*id);
            if (!found) return params::not_found("Space", *id);
            map = &found->tokens;
        } else {
            auto found = s.panes.find(*id);
            if (found == s.panes.end()) return params::not_found("pane", *id);
            map = &found->second.tokens;
        }
        auto patched = session::patch_tokens(*map, *source, patch, ttl, now);
        if (!patched) {
            return Failure{std::string(patched.error().code_word()), patched.error().message};
        }
        return std::nullopt;
    });
    if (refused) return *refused;
    return Json::object();
}

}  // namespace brisel_mux::serve::verbs
