#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/upgrade/upgrade.hpp"
#include "upgrade/upgrade_internal.hpp"

namespace brisel_mux::keeper::upgrade {

uint64_t held_weight(const kp::Record& record) {
    // Whatever the kind: any record a brain sends may be held, and each
    // must count what it carries for the limits to bound memory.
    return HELD_RECORD_WEIGHT + record.carried_size();
}

void Attempt::freeze(kp::Record record) {
    std::lock_guard lock(frozen_mu);
    const bool full = frozen.records.size() >= FROZEN_MAX_RECORDS;
    frozen.weight += held_weight(record);
    frozen.records.push_back(std::move(record));
    if (full || frozen.weight > FROZEN_MAX_WEIGHT) frozen.exceeded = true;
}

void Attempt::stage(kp::Record record) {
    std::lock_guard lock(staged_mu);
    if (staged.exceeded) return;
    const uint64_t w = held_weight(record);
    if (staged.records.size() < STAGED_MAX_RECORDS && staged.weight + w <= STAGED_MAX_WEIGHT) {
        staged.weight += w;
        staged.records.push_back(std::move(record));
        return;
    }
    staged.exceeded = true;
    staged.records.clear();
    staged.weight = 0;
}

std::optional<std::string_view> Attempt::over_limits() {
    {
        std::lock_guard lock(staged_mu);
        if (staged.exceeded) return STAGING_EXCEEDED;
    }
    std::lock_guard lock(frozen_mu);
    if (frozen.exceeded) return FROZEN_EXCEEDED;
    return std::nullopt;
}

Upgrade::Tick Upgrade::watch_tick(const Nonce& nonce) {
    Tick tick;
    {
        auto r = read();
        Attempt* a = r.attempt();
        if (!a || a->nonce != nonce) return Tick{true, std::nullopt};
        if (auto over = a->over_limits()) {
            tick.reason = std::string(*over);
        }
        if (!tick.reason) {
            std::lock_guard lock(a->commit_mu);
            const auto now = clock_.now();
            if (a->asked_commit) {
                if (now - *a->asked_commit >= TAKE_OVER_WITHIN) {
                    tick.reason = fmt::format(
                        "the candidate did not take over within {} s of asking to commit",
                        TAKE_OVER_WITHIN.count());
                }
            } else if (now - a->started >= ASK_WITHIN) {
                tick.reason = fmt::format("the candidate did not ask to commit within {} s",
                                          ASK_WITHIN.count());
            }
        }
        if (!tick.reason) {
            std::lock_guard lock(a->child_mu);
            if (a->child) {
                if (auto ended = a->child->ended()) {
                    tick.reason =
                        fmt::format("the candidate exited ({}) before it took over", *ended);
                }
            }
        }
    }
    if (tick.reason) return tick;
    std::lock_guard numbering(numbering_mu_);
    if (!numbering_) return tick;
    for (const auto& core : host_.cores()) {
        auto s = core->state();
        barrier::Journal* j = barrier_journal(*s);
        if (!j) continue;
        const auto lost = j->take_lost();
        if (lost && *lost == numbering_->attempt) {
            tick.reason =
                fmt::format("pane {}: attempt {} lost its pin (event retention overflowed)",
                            core->pane(), *lost);
            break;
        }
    }
    return tick;
}

void Upgrade::watch(const Nonce& nonce) {
    for (;;) {
        clock_.sleep_for(WATCH_TICK);
        const Tick tick = watch_tick(nonce);
        if (tick.ended) return;
        if (tick.reason) {
            undo(nonce, *tick.reason);
            return;
        }
    }
}

base::Result<os::thread::NamedThread> Upgrade::start_watch(const Nonce& nonce) {
    return os::thread::NamedThread::start("upgrade watch", [this, nonce] { watch(nonce); });
}

}  // namespace brisel_mux::keeper::upgrade
