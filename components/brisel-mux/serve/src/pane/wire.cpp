#include "brisel_mux/serve/pane/wire.hpp"

#include <algorithm>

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

void Pane::rebuild_failed(std::string text) {
    std::lock_guard lock(failure_mu_);
    if (!rebuild_failure_) rebuild_failure_ = std::move(text);
}

std::optional<std::string> Pane::rebuild_failure() const {
    std::lock_guard lock(failure_mu_);
    return rebuild_failure_;
}

}  // namespace brisel_mux::serve::pane
