#include "brisel_mux/serve/verbs/settings.hpp"

#include "brisel_mux/serve/palette.hpp"
#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;

control::Outcome mux_info(brain::Brain& brain) {
    return brain.info();
}

control::Outcome mux_configure(brain::Brain& brain, const Json& params) {
    auto shell = params::text_list(params, "shell");
    if (!shell) return shell.error();
    Json result = Json::object();
    {
        auto ref = brain.plane();
        auto& session = ref.plane.session();
        if (*shell && !(*shell)->empty()) {
            session.shell = std::move(**shell);
            session.config_rev += 1;
        }
        if (session.shell) {
            result["shell"] = *session.shell;
        } else {
            result["shell"] = nullptr;
        }
        // No state writer is kept yet: a commit that changed something has
        // nothing more to tell.
        ref.plane.commit();
    }
    brain.flush_changes();
    return result;
}

control::Outcome theme_set(brain::Brain& brain, const Json& params) {
    auto live = brain.palette();
    auto themed = palette::palette_from_json(params, live);
    if (!themed) return params::bad_params(themed.error());
    brain.set_palette(*themed);
    // No lock is held while the panes are told.
    for (const auto& pane : brain.panes()) pane->tell(pane::SetPalette{*themed});
    {
        auto ref = brain.plane();
        auto& session = ref.plane.session();
        Json stored = session.theme && session.theme->is_object() ? *session.theme : Json::object();
        if (params.is_object()) {
            for (const auto& [key, value] : params.items()) stored[key] = value;
        }
        session.theme = std::move(stored);
        session.config_rev += 1;
    }
    return Json::object();
}

}  // namespace brisel_mux::serve::verbs
