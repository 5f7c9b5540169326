// What the keeper tells the brain about a pane: a size took effect, the
// pane's program exited.
#include <fmt/format.h>

#include "base/log.hpp"
#include "brain_members.hpp"

namespace brisel_mux::serve::brain {

using base::log::Level;

namespace {

constexpr uint8_t NOT_STARTED = 2;
constexpr int64_t CANDIDATE_BEHIND = 16'777'216;

}  // namespace

void Brain::on_resized(uint64_t number, uint32_t generation, uint64_t at,
                       std::optional<mux_proto::kp::Size> size, bool numbered) {
    auto pane = this->pane(number);
    if (!pane) return;
    const auto stream = stream_route();
    tape::EntryRef mark;
    {
        auto [lock, wire] = pane->lock_wire();
        if (!numbered && wire.numbering && is_candidate()) wire.numbering.reset();
        std::optional<tape::ResizeMark> taken;
        auto& queue = wire.pending_resizes;
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->generation != generation) continue;
            taken = tape::ResizeMark{it->client_generation, it->cols, it->rows};
            queue.erase(queue.begin(), it + 1);
            break;
        }
        if (!taken && size) taken = tape::ResizeMark{0, size->cols, size->rows};
        if (!taken) {
            BRISEL_LOG(Level::Warn, LOG_TARGET,
                       "pane {}: a size of generation {} this brain did not ask for", number,
                       generation);
            if (wire.numbering) wire.count_event("a size the brain could not place");
            return;
        }
        wire.cols = taken->cols;
        wire.rows = taken->rows;
        if (!wire.live) {
            if (wire.numbering) wire.count_event("a size came before the pane's tape was live");
            return;
        }
        const bool away = at != wire.tape.end();
        if (away) {
            BRISEL_LOG(Level::Info, LOG_TARGET,
                       "pane {}: a size took effect at {}, the tape ends at {}", number, at,
                       wire.tape.end());
        }
        mark = wire.tape.push_mark(*taken);
        if (away) {
            wire.count_event("a size took effect away from the tape's end");
        } else {
            wire.count_event();
        }
        pane->pump(wire, stream);
    }
    pane->tell(pane::NewEntry{mark});
    const int64_t queued = pane->queued();
    if (queued > CANDIDATE_BEHIND && m_->sink->holding()) {
        m_->sink->fail_candidate(fmt::format(
            "pane {}: the candidate's actor is {} bytes behind the keeper", number, queued));
    }
}

void Brain::on_exited(uint64_t number, int32_t code, uint8_t how, uint64_t at, bool numbered) {
    auto pane = this->pane(number);
    if (!pane) return;
    pane->exited.store(true);
    const auto stream = stream_route();
    std::optional<pane::FirstOutput> first;
    {
        auto [lock, wire] = pane->lock_wire();
        if (!numbered && wire.numbering && is_candidate()) wire.numbering.reset();
        if (at != wire.tape.end()) {
            wire.count_event("the exit came away from the tape's end");
        } else {
            wire.count_event();
        }
        wire.exit = pane::Exit{code, how, at};
        pane->pump(wire, stream);
        first = std::move(wire.first_output);
        wire.first_output.reset();
    }
    if (how == NOT_STARTED) {
        remove_pane(number, pane);
        pane->tell(pane::Stop{});
        m_->queries.drop_pane(number);
        if (first) {
            first->waiter->arrive(
                first->name,
                fmt::format("the pane's program did not start (system error {})", code));
        }
        return;
    }
    if (first) first->waiter->arrive(first->name);
    pane_exited(number, code);
}

}  // namespace brisel_mux::serve::brain
