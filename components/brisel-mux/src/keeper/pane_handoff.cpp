// Freezing a pane for a hand-off, describing it, and adopting it in the
// successor keeper.
#include "brisel_mux/keeper/pane.hpp"

namespace brisel_mux::keeper::pane {

base::Result<bool, std::string> Pane::freeze() {
    return base::fail_with(std::string("freezing a pane is not built yet"));
}

void Pane::thaw() {}

mux_proto::kh::Pane Pane::handoff_record(handoff::FdBatch&) {
    return {};
}

base::Result<std::shared_ptr<Pane>, std::string> Pane::adopt(mux_proto::kh::Pane,
                                                             const handoff::Received&,
                                                             std::shared_ptr<outbox::Outbox>,
                                                             base::Clock&) {
    return base::fail_with(std::string("adopting a pane is not built yet"));
}

}  // namespace brisel_mux::keeper::pane
