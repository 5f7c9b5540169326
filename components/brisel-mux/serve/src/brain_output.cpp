// The one road by which a pane's output enters the brain.
#include <fmt/format.h>

#include "base/log.hpp"
#include "brain_members.hpp"
#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::brain {

using base::log::Level;

namespace {

constexpr uint8_t NOT_COUNTED = 2;  // flags bit 1: not an event of the numbering
constexpr int64_t CANDIDATE_BEHIND = 16'777'216;
constexpr const char* PAST_END = "output came past the tape's end";

}  // namespace

void Brain::pane_output(uint64_t number, uint64_t offset, uint64_t input_ack, uint8_t flags,
                        base::Bytes bytes, bool numbered) {
    auto pane = this->pane(number);
    if (!pane) return;
    const bool counted = (flags & NOT_COUNTED) == 0;
    const auto stream = stream_route();

    tape::EntryRef entry;
    std::optional<pane::FirstOutput> first;
    uint64_t end = 0;
    {
        auto [lock, wire] = pane->lock_wire();
        if (!numbered && wire.numbering && is_candidate()) wire.numbering.reset();
        if (!wire.live || wire.hold) {
            if (counted) wire.count_event("output came before the pane's tape was live");
            return;
        }
        std::optional<std::string> problem;
        if (wire.tape.end() < offset) {
            if (is_candidate()) {
                pane->rebuild_failed(fmt::format("output at {} after the tape's end at {}", offset,
                                                 wire.tape.end()));
                if (counted) wire.count_event(PAST_END);
                return;
            }
            BRISEL_LOG(Level::Warn, LOG_TARGET,
                       "pane {}: output at {} after the tape's end at {}; the tape starts again "
                       "there",
                       number, offset, wire.tape.end());
            wire.tape.reset(offset);
            problem = PAST_END;
        }
        auto pushed = wire.tape.push_data(offset, input_ack, flags & 1, std::move(bytes));
        auto* appended = std::get_if<tape::Appended>(&pushed);
        if (!appended) {  // a duplicate: every byte is on the tape already
            if (counted) wire.count_event(problem);
            return;
        }
        entry = std::move(appended->entry);
        if (counted) wire.count_event(problem);
        wire.last_output = m_->clock.now();
        pane->pump(wire, stream);
        first = std::move(wire.first_output);
        wire.first_output.reset();
        end = wire.tape.end();
    }

    pane->tell(pane::NewEntry{entry});
    const int64_t queued = pane->queued();
    if (queued > CANDIDATE_BEHIND && m_->sink->holding()) {
        m_->sink->fail_candidate(fmt::format(
            "pane {}: the candidate's actor is {} bytes behind the keeper", number, queued));
    }
    if (m_->sched->has_work()) m_->sched->output(fmt::format("p{}", number), m_->clock.now());
    pane->output_end.store(end);
    pane->last_output_ms.store(session::now_ms(m_->clock));
    flush_changes();
    if (first) first->waiter->arrive(first->name);
}

}  // namespace brisel_mux::serve::brain
