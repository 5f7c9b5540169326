// A pane's program ended: the pane leaves the session and the brain, and
// the keeper lets it go.
#include "base/log.hpp"
#include "brain_members.hpp"

namespace brisel_mux::serve::brain {

namespace kp = mux_proto::kp;

void Brain::pane_exited(uint64_t number, int32_t code) {
    {
        auto ref = plane();
        auto& session = ref.plane.session();
        if (auto found = session.pane_of_keeper(number)) {
            const std::string id = found->first;
            session.detach(id);
            auto op = base::json::Json::object();
            op["op"] = "pane_exited";
            op["pane_id"] = id;
            op["code"] = code;
            // A change is saved by the state store once there is one.
            ref.plane.commit({std::move(op)});
        } else {
            // A pane closed by hand is out of the session already; what it
            // left is only for its tombstone, which the state store keeps.
            std::lock_guard lock(m_->closing_mu);
            m_->closing.erase(number);
        }
    }
    m_->agents.forget(number);
    m_->folders.forget(number);

    if (auto pane = this->pane(number)) {
        // Queued behind what the actor was given before, so it ends once it
        // has worked through it.
        pane->tell(pane::Stop{});
        remove_pane(number, pane);
        if (m_->sink->holding()) {
            std::lock_guard lock(m_->held_mu);
            m_->held.push_back(std::move(pane));
        }
    }
    {
        std::lock_guard lock(m_->bins_mu);
        m_->zudev_bins.erase(number);
    }
    m_->sink->send(kp::Close{number, 0});
}

}  // namespace brisel_mux::serve::brain
