// The actor's loop and its messages.
#include "brisel_mux/serve/actor.hpp"

#include <algorithm>

#include "actor_state.hpp"
#include "base/log.hpp"

namespace brisel_mux::serve::actor {

namespace kp = mux_proto::kp;
using brisel_vt::term::VtTerm;

Actor::State::State(std::shared_ptr<pane::Pane> pane_, std::shared_ptr<KpSink> sink_,
                    ActorTuning tuning_, Start start, brisel_vt::term::Palette palette_,
                    Hooks hooks_, const base::Clock& clock_)
    : pane(std::move(pane_)),
      sink(std::move(sink_)),
      tuning(tuning_),
      hooks(std::move(hooks_)),
      clock(&clock_),
      palette(palette_),
      last_output(clock_.now()) {
    const base::MonoTime t = now();
    if (const auto* sized = std::get_if<StartSized>(&start)) {
        term.emplace(SCROLLBACK, std::max<uint16_t>(sized->cols, 2),
                     std::max<uint16_t>(sized->rows, 1), *clock);
        term->set_palette(palette);
        cols = static_cast<uint16_t>(term->terminal().columns());
        rows = static_cast<uint16_t>(term->terminal().screen_lines());
    } else {
        const auto& unbuilt = std::get<StartUnbuilt>(start);
        fetch_asked_at = t;
        settled_reported = unbuilt.offset;
        answered_at = unbuilt.offset;
    }
    compaction_deadline = t + tuning.compact_after;
}

void Actor::State::handle(pane::ActorMsg msg) {
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, pane::NewEntry>) {
                // The mailbox took the entry's cost back as it handed it over.
                on_output(std::move(m.entry));
            } else if constexpr (std::is_same_v<M, pane::SnapshotWanted>) {
                snapshot_wanted(m);
            } else if constexpr (std::is_same_v<M, pane::WatchersPresent>) {
                // The periodic work that follows every message does the rest.
            } else if constexpr (std::is_same_v<M, pane::Rebuild>) {
                rebuild(std::move(m));
            } else if constexpr (std::is_same_v<M, pane::CellSize>) {
                cell_size(m);
            } else if constexpr (std::is_same_v<M, pane::ReplayDone>) {
                if (!candidate() && term) term->finish_authoritative_replay(now());
            } else if constexpr (std::is_same_v<M, pane::Stop>) {
                finish({});
            } else if constexpr (std::is_same_v<M, pane::Touch>) {
                if (term && !compaction_deadline)
                    compaction_deadline = now() + tuning.compact_after;
            } else if constexpr (std::is_same_v<M, pane::Close>) {
                closing = true;
            } else if constexpr (std::is_same_v<M, pane::SetPalette>) {
                palette = m.palette;
                if (term) term->set_palette(palette);
            } else if constexpr (std::is_same_v<M, pane::LookNow>) {
                look(std::move(m.look));
            } else if constexpr (std::is_same_v<M, pane::LookSettled>) {
                settled_looks.push_back(TimedLook{m.deadline, std::move(m.look)});
            } else if constexpr (std::is_same_v<M, pane::LookAt>) {
                timed_looks.push_back(TimedLook{m.deadline, std::move(m.look)});
            } else if constexpr (std::is_same_v<M, pane::CheckpointAsk>) {
                checkpoint_ask(std::move(m.done));
            } else if constexpr (std::is_same_v<M, pane::ParkAnswer>) {
                park_answer(m);
            }
        },
        msg);
}

void Actor::State::look(pane::Look l) {
    if (term) {
        l.run(*term);
        return;
    }
    if (parked_at || fetch_asked_at) {
        waiting_looks.push_back(std::move(l));
        ask_terminal();
    }
    // Otherwise there is no terminal to wait for: the look, let go, answers
    // with nothing.
}

void Actor::State::snapshot_wanted(const pane::SnapshotWanted& want) {
    std::erase_if(snapshot_requests, [&](const SnapshotRequest& r) {
        return r.conn_id == want.conn_id && r.stream_id == want.stream_id;
    });
    snapshot_requests.push_back(SnapshotRequest{want.conn_id, want.stream_id, want.history});
    if (!term) ask_terminal();
}

void Actor::State::cell_size(const pane::CellSize& size) {
    pending_cell_size = size;
    bool numbered = false;
    {
        auto locked = pane->lock_wire();
        numbered = locked.wire.numbering.has_value();
    }
    // A pane numbered for an upgrade keeps it until the numbering ends.
    if (numbered) return;
    pending_cell_size.reset();
    cell_width = size.width;
    cell_height = size.height;
    if (term) term->set_cell_size(cell_width, cell_height);
}

void Actor::State::ask_terminal() {
    if (fetch_asked_at || !parked_at) return;
    fetch_asked_at = now();
    sink->send(kp::Fetch{id(), *parked_at});
}

std::optional<base::MonoTime> Actor::State::next_deadline() const {
    std::optional<base::MonoTime> at;
    auto take = [&](base::MonoTime t) {
        if (!at || t < *at) at = t;
    };
    for (const TimedLook& l : timed_looks) take(l.deadline);
    for (const TimedLook& l : settled_looks) take(l.deadline);
    if (!settled_looks.empty() && (!term || term->fed() > 0)) take(last_output + SETTLED_QUIET);
    if (closing && !candidate()) take(now() + IDLE_QUIET);
    if (!idle_done) take(last_output + IDLE_QUIET);
    if (!term) return at;
    if (settle_deadline) take(*settle_deadline);
    if (term->sync()) {
        if (!term->authoritative_replay()) take(term->sync()->deadline);
        return at;
    }
    if (!first_checksum_done) take(last_output + tuning.checksum_quiet);
    if (!second_checksum_done) take(last_output + tuning.checksum_late);
    // A park the keeper has not answered holds the periodic one back, so
    // its time is not owed meanwhile.
    if (bytes_since_checkpoint != 0 && !pending_park) take(last_output + tuning.checkpoint_quiet);
    if (compaction_deadline) take(*compaction_deadline);
    return at;
}

void Actor::State::finish(std::vector<pane::Look> collected) {
    if (ended) return;
    ended = true;
    auto run = [&](pane::Look& l) {
        if (term) l.run(*term);
    };
    // A look run with nothing is one let go unrun.
    for (pane::Look& l : waiting_looks) run(l);
    for (TimedLook& l : settled_looks) run(l.look);
    for (TimedLook& l : timed_looks) run(l.look);
    for (pane::Look& l : collected) run(l);
    waiting_looks.clear();
    settled_looks.clear();
    timed_looks.clear();
    collected.clear();
}

// ------------------------------------------------------------------ Actor

Actor::Actor(std::shared_ptr<pane::Pane> pane, std::shared_ptr<KpSink> sink, ActorTuning tuning,
             Start start, brisel_vt::term::Palette palette, Hooks hooks, const base::Clock& clock)
    : state_(std::make_unique<State>(std::move(pane), std::move(sink), tuning, start, palette,
                                     std::move(hooks), clock)) {}
Actor::~Actor() = default;
Actor::Actor(Actor&&) noexcept = default;

namespace {

// The looks of the messages still in the mailbox; the rest is let go.
std::vector<pane::Look> collect_looks(pane::MailReceiver& mailbox) {
    std::vector<pane::Look> looks;
    while (auto msg = mailbox.try_recv()) {
        if (auto* m = std::get_if<pane::LookNow>(&*msg)) looks.push_back(std::move(m->look));
        if (auto* m = std::get_if<pane::LookSettled>(&*msg)) looks.push_back(std::move(m->look));
        if (auto* m = std::get_if<pane::LookAt>(&*msg)) looks.push_back(std::move(m->look));
    }
    return looks;
}

}  // namespace

void Actor::run(pane::MailReceiver mailbox) {
    State& s = *state_;
    while (!s.ended) {
        std::optional<std::chrono::steady_clock::time_point> wake;
        if (auto deadline = s.next_deadline()) {
            // The deadline is on the actor's clock; the wait is on the
            // system's, so only the distance carries over.
            wake = std::chrono::steady_clock::now() +
                   std::max(*deadline - s.now(), base::MonoTime::duration::zero());
        }
        std::optional<pane::ActorMsg> msg = mailbox.recv_until(wake);
        if (!msg && mailbox.senders_gone()) {
            // Nobody can tell the actor anything again; held looks answer
            // with nothing as they are let go.
            s.ended = true;
            break;
        }
        if (msg) {
            const bool stop = std::holds_alternative<pane::Stop>(*msg);
            if (!stop) s.handle(std::move(*msg));
            while (!stop && !s.ended) {
                std::optional<pane::ActorMsg> more = mailbox.try_recv();
                if (!more) break;
                if (std::holds_alternative<pane::Stop>(*more)) {
                    s.finish(collect_looks(mailbox));
                    break;
                }
                s.handle(std::move(*more));
            }
            if (stop) s.finish(collect_looks(mailbox));
            if (s.ended) break;
        }
        s.periodic();
        if (s.ended) {
            // A closing actor ended in the periodic work: the looks that
            // came meanwhile still get their answer.
            for (pane::Look& l : collect_looks(mailbox)) {
                if (s.term) l.run(*s.term);
            }
        }
    }
}

void Actor::handle(pane::ActorMsg msg) {
    if (!state_->ended) state_->handle(std::move(msg));
}
void Actor::periodic() {
    if (!state_->ended) state_->periodic();
}
std::optional<base::MonoTime> Actor::next_deadline() const {
    return state_->next_deadline();
}
void Actor::finish() {
    state_->finish({});
}
bool Actor::ended() const {
    return state_->ended;
}
Parked Actor::checkpoint_now(bool compact) {
    return state_->checkpoint_now(compact);
}
void Actor::compact() {
    state_->compact();
}

const brisel_vt::term::VtTerm* Actor::term() const {
    return state_->term ? &*state_->term : nullptr;
}
std::optional<uint64_t> Actor::parked_at() const {
    return state_->parked_at;
}
std::optional<base::MonoTime> Actor::fetch_asked_at() const {
    return state_->fetch_asked_at;
}
std::optional<base::MonoTime> Actor::compaction_deadline() const {
    return state_->compaction_deadline;
}
uint64_t Actor::next_seq() const {
    return state_->next_seq;
}
uint64_t Actor::settled_reported() const {
    return state_->settled_reported;
}
uint64_t Actor::bytes_since_checkpoint() const {
    return state_->bytes_since_checkpoint;
}
size_t Actor::snapshot_requests() const {
    return state_->snapshot_requests.size();
}
size_t Actor::stashed_entries() const {
    return state_->stashed.size();
}
size_t Actor::waiting_looks() const {
    return state_->waiting_looks.size();
}
size_t Actor::checkpoint_requests() const {
    return state_->checkpoint_requests.size();
}
std::optional<uint64_t> Actor::pending_park() const {
    if (!state_->pending_park) return std::nullopt;
    return state_->pending_park->request;
}
bool Actor::closing() const {
    return state_->closing;
}

}  // namespace brisel_mux::serve::actor
