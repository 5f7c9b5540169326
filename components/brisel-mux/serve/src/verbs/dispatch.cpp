// Stand-in until the dispatcher lands: every method is unknown.
#include "brisel_mux/serve/verbs/dispatch.hpp"

namespace brisel_mux::serve::verbs {

void control(const std::shared_ptr<brain::Brain>& brain,
             const std::shared_ptr<control::ReplySink>& conn, mux_proto::ctrl::Request request) {
    dispatch(brain, conn, std::move(request));
}

void dispatch(const std::shared_ptr<brain::Brain>&,
              const std::shared_ptr<control::ReplySink>& conn, mux_proto::ctrl::Request request) {
    conn->respond(mux_proto::ctrl::Response::unknown_verb(request));
}

}  // namespace brisel_mux::serve::verbs
