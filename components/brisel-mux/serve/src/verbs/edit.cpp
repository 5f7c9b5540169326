#include "brisel_mux/serve/verbs/edit.hpp"

namespace brisel_mux::serve::verbs {

std::optional<control::Failure> session_edit(brain::Brain& brain, const Change& change,
                                             std::vector<base::json::Json> extra) {
    std::optional<session::UndoPoint> undo;
    {
        auto ref = brain.plane();
        auto& session = ref.plane.session();
        undo = session.undo_point();
        if (auto failure = change(session)) {
            session.undo(std::move(*undo));
            return failure;
        }
        // No state writer is kept yet: a change stays in memory until one
        // is, so there is nobody to tell that the session changed.
        ref.plane.commit(std::move(extra));
    }
    brain.flush_changes();
    return std::nullopt;
}

}  // namespace brisel_mux::serve::verbs
