// The brain's own typing: keys, pastes and Enters that verbs and letters
// send, numbered as one client that lives across brains.
#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "brain_members.hpp"

namespace brisel_mux::serve::brain {

using base::log::Level;

namespace {

constexpr uint8_t STATE_TYPED = 0;

// Microseconds since the Unix epoch; 0 before it, the largest number past
// what 64 bits hold.
uint64_t micros_since_epoch(base::WallTime now) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return micros <= 0 ? 0 : static_cast<uint64_t>(micros);
}

}  // namespace

void Brain::type_into(uint64_t number, base::Bytes bytes) {
    const bool enter = std::find(bytes.begin(), bytes.end(), uint8_t{13}) != bytes.end();
    if (enter) m_->agents.note_state(number, STATE_TYPED, m_->clock.now());

    // One lock over numbering and queuing: a number sent after a larger one
    // would be dropped by the keeper as already typed.
    std::lock_guard input(m_->input_mu);
    const uint64_t now = micros_since_epoch(m_->clock.wall_now());
    const uint64_t last = m_->last_input.load();
    const uint64_t seq = std::max(last + 1, now);
    m_->last_input.store(seq);

    if (seq >= m_->kept_input_mark.load()) {
        base::Result<uint64_t> mark = [&] {
            std::lock_guard plane(m_->plane_mu);
            return m_->plane.session().ids.reserve_input(seq);
        }();
        if (mark) {
            if (*mark > m_->kept_input_mark.load()) m_->kept_input_mark.store(*mark);
        } else {
            // The input still goes: the next one tries the write again.
            BRISEL_LOG(Level::Error, LOG_TARGET, "the brain's input numbers could not be kept: {}",
                       mark.error().message());
        }
    }
    m_->sink->send(mux_proto::kp::Input{number, INPUT_CLIENT, seq, std::move(bytes)});
}

}  // namespace brisel_mux::serve::brain
