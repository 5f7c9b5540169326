#include "brisel_mux/serve/pane/wire.hpp"

#include <algorithm>
#include <limits>

#include "brisel_mux/serve/out.hpp"
#include "mux_proto/mw.hpp"

namespace brisel_mux::serve::pane {

Tracked Tracked::begin(uint64_t attempt, uint64_t incarnation, uint64_t start, uint64_t next_seq) {
    Tracked t;
    t.attempt = attempt;
    t.incarnation = incarnation;
    t.last_event = start;
    t.pairs.push_back(Pair{start, next_seq});
    return t;
}

std::variant<uint64_t, std::string> Tracked::applied_through(uint64_t seq) {
    if (failure) return *failure;
    if (pairs.empty() || pairs.front().seq > seq) return std::string(NOT_REACHED);
    // Keep the answer's pair at the front: later calls only look further on.
    while (pairs.size() >= 2 && pairs[1].seq <= seq) pairs.pop_front();
    return pairs.front().event;
}

Pickup Wire::pickup(bool resume, uint64_t offset) const {
    if (!resume) return PickSnapshot{};
    if (live) {
        if (offset < tape.start() || offset > tape.end()) return PickSnapshot{};
        // Inside [start, end] the tape always has a position.
        return PickStreaming{*tape.position_of(offset)};
    }
    if (offset <= resume_limit) return PickWaiting{offset};
    return PickSnapshot{};
}

bool Wire::give_back(base::MonoTime now, const std::function<void()>& freed) {
    if (tape.bytes() <= KEEP_AFTER_QUIET) return true;
    if (now - last_output < QUIET) return false;
    const tape::Position caught_up{tape.next_seq(), 0};
    for (const Watch& w : watchers) {
        if (w.state == SubState::Paused) continue;
        if (w.state != SubState::Streaming || w.pos != caught_up) return false;
    }
    // Every reader is at (next_seq, 0), which the trim keeps valid.
    if (tape.trim(KEEP_AFTER_QUIET) > 0 && freed) freed();
    return true;
}

void Wire::count_event(std::optional<std::string> message) {
    if (!numbering) return;
    Tracked& n = *numbering;
    ++n.last_event;
    if (n.failure) return;
    if (message) {
        n.failure = std::move(*message);
        n.pairs.clear();
    } else if (n.pairs.size() >= Tracked::MAX_PAIRS) {
        n.failure = Tracked::TOO_MANY;
        n.pairs.clear();
    } else {
        n.pairs.push_back(Tracked::Pair{n.last_event, tape.next_seq()});
    }
}

Watch* Wire::sub(uint64_t conn_id, uint32_t stream_id) {
    auto it = std::find_if(watchers.begin(), watchers.end(), [&](const Watch& w) {
        return w.conn_id == conn_id && w.stream_id == stream_id;
    });
    return it == watchers.end() ? nullptr : &*it;
}

bool Wire::has_watchers() const {
    return std::any_of(watchers.begin(), watchers.end(),
                       [](const Watch& w) { return w.state != SubState::Paused; });
}

void Pane::ask_snapshot(Watch& watch) const {
    watch.state = SubState::NeedsSnapshot;
    tell(SnapshotWanted{watch.conn_id, watch.stream_id, watch.history});
}

bool Pane::pump_sub(Watch& watch, const tape::Tape& tape, const std::optional<Exit>& exit,
                    bool live, const SubPump& stream) const {
    bool restart = false;
    if (live && watch.state == SubState::Waiting && watch.wait_offset <= tape.end()) {
        if (watch.wait_offset < tape.start()) {
            restart = true;
        } else {
            watch.pos = *tape.position_of(watch.wait_offset);
            watch.state = SubState::Streaming;
        }
    }
    if (!restart && !stream(watch, tape, exit)) return false;
    ask_snapshot(watch);
    return true;
}

void Pane::pump(Wire& wire, const SubPump& stream) const {
    for (Watch& w : wire.watchers) pump_sub(w, wire.tape, wire.exit, wire.live, stream);
}

void Pane::pump_one(Wire& wire, uint64_t conn_id, uint32_t stream_id, const SubPump& stream) const {
    if (wire.watchers_wanted && wire.has_watchers()) {
        wire.watchers_wanted = false;
        tell(WatchersPresent{});
    }
    if (Watch* w = wire.sub(conn_id, stream_id)) {
        pump_sub(*w, wire.tape, wire.exit, wire.live, stream);
    }
}

bool Pane::deliver(uint64_t conn_id, uint32_t stream_id, const brisel_vt::serialize::Snapshot& snap,
                   uint64_t seq, uint64_t skip, const SubPump& stream) {
    namespace mw = mux_proto::mw;
    Locked locked = lock_wire();
    Wire& wire = locked.wire;
    Watch* watch = wire.sub(conn_id, stream_id);
    if (watch == nullptr || watch->state != SubState::NeedsSnapshot) return false;
    ++watch->snapshots;
    if (std::shared_ptr<out::ConnOut> out = watch->out.lock()) {
        constexpr uint64_t MAX_U32 = std::numeric_limits<uint32_t>::max();
        out->push(
            stream_id,
            mw::rec::Snapshot{snap.fed, snap.columns, snap.lines,
                              static_cast<uint32_t>(std::min(snap.history, MAX_U32)), snap.bytes});
    }
    const tape::Tape& tape = wire.tape;
    const tape::Position at{seq, skip};
    if (tape.offset_of(at) == snap.fed) {
        watch->pos = at;
        watch->state = SubState::Streaming;
    } else if (snap.fed < tape.start() || snap.fed > tape.end()) {
        ++watch->lags;
        if (std::shared_ptr<out::ConnOut> out = watch->out.lock()) {
            out->push(stream_id, mw::rec::Lagged{tape.end()});
        }
        watch->state = SubState::Lagged;
    } else {
        watch->pos = *tape.position_of(snap.fed);
        watch->state = SubState::Streaming;
    }
    if (!stream || !stream(*watch, tape, wire.exit)) return false;
    // The actor keeps the request: no second message is needed.
    watch->state = SubState::NeedsSnapshot;
    return true;
}

void Pane::rebuild_failed(std::string text) {
    std::lock_guard lock(failure_mu_);
    if (!rebuild_failure_) rebuild_failure_ = std::move(text);
}

std::optional<std::string> Pane::rebuild_failure() const {
    std::lock_guard lock(failure_mu_);
    return rebuild_failure_;
}

}  // namespace brisel_mux::serve::pane
