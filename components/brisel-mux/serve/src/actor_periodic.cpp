// The actor's periodic work, run after every batch of messages and at every
// deadline.
#include <algorithm>
#include <limits>

#include "actor_state.hpp"
#include "brisel_mux/serve/heap.hpp"

namespace brisel_mux::serve::actor {

void Actor::State::periodic() {
    const base::MonoTime t = now();
    run_looks(t);
    idle_step(t);
    if (term) {
        if (auto ended_update = term->end_sync_if_due(t)) {
            // An upgrade's numbering would record this expiry; no upgrade
            // runs in this brain yet.
            publish(*ended_update);
            pane->set_term_offset(term->fed());
        }
    }
    if (term && settle_deadline && *settle_deadline <= t) send_processed();
    if (term && !term->sync()) {
        deliver_snapshots();
        checksum_marks(t);
        checkpoint_asked();
        compaction_due(t);
        periodic_checkpoint(t);
    }
    closing_step(t);
}

void Actor::State::run_looks(base::MonoTime t) {
    const bool quiet = t - last_output >= SETTLED_QUIET && (!term || term->fed() > 0);
    std::vector<pane::Look> due;
    auto take_due = [&](std::vector<TimedLook>& list, bool settled) {
        std::vector<TimedLook> keep;
        for (TimedLook& l : list) {
            if (l.deadline <= t || (settled && quiet)) {
                due.push_back(std::move(l.look));
            } else {
                keep.push_back(std::move(l));
            }
        }
        list = std::move(keep);
    };
    take_due(settled_looks, true);
    take_due(timed_looks, false);
    for (pane::Look& l : due) look(std::move(l));
}

void Actor::State::idle_step(base::MonoTime t) {
    if (idle_done || t - last_output < IDLE_QUIET) return;
    idle_done = true;
    {
        auto locked = pane->lock_wire();
        if (locked.wire.tape.bytes() > pane::Wire::KEEP_AFTER_QUIET) {
            (void)locked.wire.give_back(t, [] { heap::freed(); });
        }
    }
    // The journal's quiet flush joins here once panes keep journals.
}

void Actor::State::deliver_snapshots() {
    std::vector<SnapshotRequest> keep;
    for (const SnapshotRequest& r : snapshot_requests) {
        auto snap = term->snapshot(std::min<uint64_t>(r.history, SCROLLBACK));
        if (!snap) {
            keep.push_back(r);
            continue;
        }
        if (pane->deliver(r.conn_id, r.stream_id, *snap, next_seq, 0, hooks.sub_pump)) {
            keep.push_back(r);
        }
    }
    snapshot_requests = std::move(keep);
}

void Actor::State::checksum_marks(base::MonoTime t) {
    bool due = checksum_forced;
    if (!first_checksum_done && t - last_output >= tuning.checksum_quiet) {
        first_checksum_done = true;
        due = true;
    }
    if (!second_checksum_done && t - last_output >= tuning.checksum_late) {
        second_checksum_done = true;
        due = true;
    }
    if (!due) return;
    auto locked = pane->lock_wire();
    pane::Wire& wire = locked.wire;
    if (wire.tape.end() != term->fed() || wire.tape.next_seq() != next_seq) return;
    if (!wire.has_watchers()) {
        // Nobody to vouch to: a forced mark is owed to the next watcher.
        wire.watchers_wanted = checksum_forced;
        return;
    }
    checksum_forced = false;
    wire.watchers_wanted = false;
    tape::EntryRef mark = wire.tape.push_mark(tape::ChecksumMark{term->checksum()});
    next_seq = mark->seq + 1;
    pane->counters.checksums.fetch_add(1);
    const pane::Pane::SubPump& stream =
        hooks.sub_pump ? hooks.sub_pump
                       : pane::Pane::SubPump([](auto&, auto&, auto&) { return false; });
    pane->pump(wire, stream);
}

void Actor::State::checkpoint_asked() {
    if (checkpoint_requests.empty() || pending_park) return;
    const Parked parked = checkpoint_now(false);
    if (!parked.sent) return;
    send_processed();
    // Requests that moved into a pending park wait for the keeper's answer.
    std::vector<std::function<void()>> done = std::move(checkpoint_requests);
    checkpoint_requests.clear();
    for (auto& k : done) k();
}

void Actor::State::compaction_due(base::MonoTime t) {
    if (!term || !compaction_deadline || *compaction_deadline > t) return;
    bool watched = false;
    bool numbered = false;
    {
        auto locked = pane->lock_wire();
        watched = locked.wire.has_watchers();
        numbered = locked.wire.numbering.has_value();
    }
    if (watched) {
        compaction_deadline.reset();
        return;
    }
    if (snapshot_requests.empty() && !numbered && !pending_park && !candidate()) {
        compact();
    } else {
        compaction_deadline = t + tuning.compact_after;
    }
}

void Actor::State::periodic_checkpoint(base::MonoTime t) {
    if (!term || pending_park) return;
    if (resized || bytes_since_checkpoint >= tuning.checkpoint_bytes ||
        (bytes_since_checkpoint > 0 && t - last_output >= tuning.checkpoint_quiet)) {
        (void)checkpoint_now(false);
    }
}

void Actor::State::closing_step(base::MonoTime t) {
    if (!closing || candidate()) return;
    {
        auto locked = pane->lock_wire();
        if (locked.wire.has_watchers()) return;
    }
    if (!term && fetch_asked_at && !waiting_looks.empty() &&
        t - *fetch_asked_at < CLOSING_REBUILD_WAIT) {
        return;
    }
    finish({});
}

}  // namespace brisel_mux::serve::actor
