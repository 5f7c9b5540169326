// Undoing a hand-off that failed, so the keeper serves on as before.
#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/handoff/hand.hpp"

namespace brisel_mux::keeper::handoff {

namespace kp = mux_proto::kp;
using base::log::Level;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";

}  // namespace

void Runner::carry_out_held(const std::string& error) {
    // No record passes the gate until the held ones have been carried out,
    // so a record a brain sends now comes after them.
    size_t count = 0;
    ctx_.dispatcher->upgrades().exclusive([&] {
        std::vector<HandoffHold::Held> held;
        {
            std::lock_guard lock(hold_mu_);
            held = held_.take_all();
            for (auto& late : overflow_) held.push_back(std::move(late));
            overflow_.clear();
            holding_ = false;
        }
        count = held.size();
        for (auto& h : held) {
            if (auto failed = ctx_.dispatcher->carry_out_held(h.conn, std::move(h.record))) {
                BRISEL_LOG(Level::Warn, LOG_TARGET, "a record held for the handoff: {}", *failed);
            }
        }
    });
    BRISEL_LOG(Level::Info, LOG_TARGET, "keeper handoff undone ({}); {} held records carried out",
               error, count);
}

void Runner::undo(HandingState& state, const Request& request, const std::string& error,
                  base::MonoTime started) {
    const pid_t pid = state.successor ? state.successor->pid() : 0;
    if (state.successor) {
        state.successor->terminate();
        if (!state.successor->wait_for(END_WAIT)) {
            BRISEL_LOG(Level::Warn, LOG_TARGET,
                       "keeper handoff: the successor (pid {}) did not end within 10 s", pid);
        }
    }
    state.watch.reset();
    for (const auto& pane : state.frozen) pane->thaw();
    mark_wait_.store(false);
    {
        std::lock_guard lock(mark_mu_);
        mark_seen_ = false;
    }
    if (state.records_held) carry_out_held(error);
    if (state.instance_taken && ctx_.accept != nullptr) ctx_.accept->resume();
    if (state.brain_told) ctx_.brain->end_handoff(false);
    const auto took =
        std::chrono::duration_cast<base::Millis>(seams_.clock->now() - started).count();
    BRISEL_LOG(Level::Warn, LOG_TARGET, "the keeper handoff to {} is {} after {} ms: {}",
               request.exe, state.successor ? "undone" : "refused", took, error);
    running_.store(false);
    if (state.successor) {
        ctx_.dispatcher->outbox().send_to(
            request.conn, kp::HandoffState{kp::HANDOFF_UNDONE, error, static_cast<uint32_t>(pid)});
    } else {
        ctx_.dispatcher->outbox().send_to(request.conn,
                                          kp::HandoffState{kp::HANDOFF_REFUSED, error, 0});
    }
}

}  // namespace brisel_mux::keeper::handoff
