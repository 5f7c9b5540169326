// The keeper's records that reach the brain, and the brain's questions
// waiting for the keeper's answers.
#include <fmt/format.h>

#include "base/log.hpp"
#include "brain_members.hpp"

namespace brisel_mux::serve::brain {

namespace kp = mux_proto::kp;
using base::log::Level;

void QueryBook::wait(uint64_t pane, uint8_t question, Waiter waiter) {
    std::lock_guard lock(mu_);
    waiters_[{pane, question}].push_back(std::move(waiter));
}

bool QueryBook::answer(uint64_t pane, uint8_t question, std::vector<uint64_t> values) {
    Waiter oldest;
    {
        std::lock_guard lock(mu_);
        const auto it = waiters_.find({pane, question});
        if (it == waiters_.end()) return false;
        oldest = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) waiters_.erase(it);
    }
    oldest(std::move(values));
    return true;
}

void QueryBook::drop_pane(uint64_t pane) {
    std::vector<Waiter> dropped;
    {
        std::lock_guard lock(mu_);
        auto it = waiters_.lower_bound({pane, 0});
        while (it != waiters_.end() && it->first.first == pane) {
            for (auto& w : it->second) dropped.push_back(std::move(w));
            it = waiters_.erase(it);
        }
    }
    for (auto& w : dropped) w({});
}

size_t QueryBook::waiting(uint64_t pane, uint8_t question) const {
    std::lock_guard lock(mu_);
    const auto it = waiters_.find({pane, question});
    return it == waiters_.end() ? 0 : it->second.size();
}

void Brain::ask_keeper(uint64_t pane, kp::Question question,
                       std::function<void(std::vector<uint64_t>)> answer) {
    // Registered before the question goes, so that no answer can come
    // before its waiter.
    m_->queries.wait(pane, static_cast<uint8_t>(question), std::move(answer));
    m_->sink->send(kp::Query{pane, question});
}

std::optional<std::string> Brain::seed(const kp::Checkpoint& record) {
    auto pane = this->pane(record.pane);
    if (!pane) return std::nullopt;
    pane::Rebuild rebuild;
    {
        auto [lock, wire] = pane->lock_wire();
        if (wire.skip_next_checkpoint) {
            wire.skip_next_checkpoint = false;
            return std::nullopt;
        }
        if (!wire.seeded) {
            // The tape starts where the keeper's replay of its ring will.
            wire.tape.reset(std::max(record.offset, record.ring_start));
            wire.seeded = true;
            wire.live = true;
            wire.hold = false;
            pane->pump(wire, stream_route());
        }
        rebuild.cols = wire.cols;
        rebuild.rows = wire.rows;
    }
    rebuild.checkpoint = record.blob;
    rebuild.offset = record.offset;
    rebuild.ring_start = record.ring_start;
    pane->tell(std::move(rebuild));
    return std::nullopt;
}

void Brain::input_ack(const kp::InputAck& record) {
    auto pane = this->pane(record.pane);
    if (!pane) return;
    std::shared_ptr<const WatchRoutes> routes;
    {
        std::lock_guard lock(m_->routes_mu);
        routes = m_->routes;
    }
    if (!routes || !routes->input_ack) return;
    auto [lock, wire] = pane->lock_wire();
    for (const pane::Watch& watch : wire.watchers) {
        if (watch.client == record.client) {
            routes->input_ack(watch, record.input_seq, record.in_offset_after);
        }
    }
}

std::optional<std::string> Brain::on_keeper(kp::Record record) {
    const uint8_t kind = record.kind();
    if (auto* r = record.get<kp::Output>()) {
        pane_output(r->pane, r->offset, r->input_ack, r->flags, std::move(r->bytes), false);
    } else if (auto* r = record.get<kp::Resized>()) {
        on_resized(r->pane, r->generation, r->at_offset, r->size, false);
    } else if (auto* r = record.get<kp::Exited>()) {
        on_exited(r->pane, static_cast<int32_t>(r->status.code), r->status.how, r->at_offset,
                  false);
    } else if (auto* r = record.get<kp::Parked>()) {
        if (auto pane = this->pane(r->pane)) pane->tell(pane::ParkAnswer{r->request, r->accepted});
    } else if (auto* r = record.get<kp::InputAck>()) {
        input_ack(*r);
    } else if (auto* r = record.get<kp::Checkpoint>()) {
        return seed(*r);
    } else if (auto* r = record.get<kp::QueryResult>()) {
        m_->queries.answer(r->pane, static_cast<uint8_t>(r->question), std::move(r->values));
    } else if (record.get<kp::Committed>()) {
        BRISEL_LOG(Level::Warn, LOG_TARGET, "a Committed this brain did not ask for");
    } else if (record.get<kp::Pong>()) {
        // Answers the keeper reader's own pings.
    } else if (auto* r = record.get<kp::Refused>()) {
        return fmt::format("the keeper refused: {}", r->words);
    } else if (record.get<kp::Welcome>() || record.direction() == kp::Direction::ToKeeper) {
        return fmt::format(
            "the keeper sent kind {:#04x}, which only a brain sends or only comes "
            "first",
            kind);
    } else {
        // The records of live upgrades and keeper hand-offs: this brain
        // takes part in neither yet.
        BRISEL_LOG(Level::Info, LOG_TARGET, "the keeper's {} is not for this brain; dropped",
                   record.name());
    }
    return std::nullopt;
}

}  // namespace brisel_mux::serve::brain
