#include "brisel_mux/keeper/pane/core.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace brisel_mux::keeper::core {
namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view TARGET = "keeper";
constexpr std::string_view PREP_OUT_OF_RING =
    "preparation checkpoint is ahead of output or older than Ring";
// The reader's wait is cut into real slices this long so that it notices a
// test clock moving past its deadline.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(10);

// The barrier event a pane record makes, if any.
std::optional<kp::JournalEvent> barrier_event(const kp::Record& record) {
    if (const auto* o = record.get<kp::Output>()) {
        return kp::JournalEvent{
            kp::barrier::OutputEvent{o->offset, o->input_ack, o->flags, o->bytes}};
    }
    if (const auto* r = record.get<kp::Resized>()) {
        if (!r->size) return std::nullopt;
        return kp::JournalEvent{
            kp::barrier::ResizeEvent{r->generation, r->at_offset, r->size->cols, r->size->rows}};
    }
    if (const auto* e = record.get<kp::Exited>()) {
        return kp::JournalEvent{kp::barrier::ExitEvent{e->at_offset, e->status}};
    }
    return std::nullopt;
}

}  // namespace

Core::Core(std::shared_ptr<outbox::Outbox> outbox, uint64_t pane, PaneFacts facts, CoreState state,
           base::Clock& clock)
    : outbox_(std::move(outbox)),
      pane_(pane),
      facts_(std::move(facts)),
      clock_(clock),
      state_(std::move(state)) {}

bool Core::is_finished() {
    return state()->exited.has_value();
}

void Core::hold_for_upgrade(bool on) {
    auto s = state();
    s->held = on;
    ++room_generation_;
    room_.notify_all();
}

void Core::go_live(Locked& s, uint64_t conn) {
    s->live = conn;
    ++room_generation_;
    room_.notify_all();
}

void Core::notify_room() {
    auto s = state();
    ++room_generation_;
    room_.notify_all();
}

uint64_t Core::waits_for_room() {
    auto s = state();
    return room_waits_;
}

void Core::processed(uint64_t through) {
    auto s = state();
    s->answered.processed(through, s->ring.end());
}

bool Core::park(uint64_t offset, base::Bytes blob, bool compact) {
    auto s = state();
    auto parked = s->ring.park(offset, std::move(blob), compact);
    if (!parked) {
        BRISEL_LOG(base::log::Level::Warn, TARGET, "pane {}: checkpoint not parked: {}", pane_,
                   parked.error().message());
    }
    ++room_generation_;
    room_.notify_all();
    return parked.has_value();
}

void Core::fetch(uint64_t conn, uint64_t from_offset) {
    auto s = state();
    const auto& ring = s->ring;
    outbox_->send_to(conn,
                     kp::Checkpoint{pane_, ring.parked_offset(), ring.parked(), ring.start()});
    for (auto& chunk : ring.chunks_from(from_offset, MAX_READ)) {
        outbox_->send_to(
            conn, kp::Output{pane_, chunk.offset, 0, kp::OUTPUT_REPLAYED, std::move(chunk.bytes)});
    }
}

kp::PaneRecord Core::record(Locked& s) const {
    kp::PaneRecord r;
    r.id = pane_;
    r.pid = facts_.pid;
    r.create_time = facts_.create_time;
    r.cols = s->cols;
    r.rows = s->rows;
    r.out_offset = s->ring.end();
    r.ring_start = s->ring.start();
    r.checkpoint_offset = s->ring.parked_offset();
    r.answered_through = s->answered.through();
    r.spawn = kp::SpawnRecord{facts_.argv, facts_.cwd};
    r.exited = s->exited;
    r.bin_path = facts_.bin_path;
    return r;
}

kp::Prepared Core::prepare(uint64_t conn, const PreparationKey& key, Preparation checkpoint,
                           bool compact) {
    auto s = state();
    const bool fits = conn != 0 && conn == s->live && key.pane == pane_ &&
                      key.checkpoint_id == checkpoint.id &&
                      key.checkpoint_digest == checkpoint.digest;
    if (!fits) return kp::Prepared{key, false};
    const auto refused =
        park_preparation_locked(*s, key.attempt, key.incarnation, std::move(checkpoint), compact);
    if (refused) {
        BRISEL_LOG(base::log::Level::Info, TARGET,
                   "pane {}: the preparation for attempt {} is "
                   "refused: {}",
                   pane_, key.attempt, *refused);
    }
    return kp::Prepared{key, !refused};
}

std::optional<std::string> Core::park_preparation(uint64_t attempt, uint64_t incarnation,
                                                  Preparation checkpoint, bool compact) {
    auto s = state();
    return park_preparation_locked(*s, attempt, incarnation, std::move(checkpoint), compact);
}

std::optional<std::string> Core::park_preparation_locked(CoreState& s, uint64_t attempt,
                                                         uint64_t incarnation,
                                                         Preparation checkpoint, bool compact) {
    const uint64_t offset = checkpoint.offset;
    if (offset > s.ring.end() || offset < s.ring.parked_offset()) {
        return std::string(PREP_OUT_OF_RING);
    }
    if (!s.journal) return "pane events are not tracked";
    if (incarnation != s.journal->incarnation()) return "preparation incarnation mismatch";
    base::Bytes blob = checkpoint.blob;
    if (auto pinned = s.journal->pin(attempt, std::move(checkpoint)); !pinned) {
        return pinned.error();
    }
    auto parked = s.ring.park(offset, std::move(blob), compact);
    if (parked) {
        ++room_generation_;
        room_.notify_all();
        return std::nullopt;
    }
    s.journal->release(attempt);
    return "preparation checkpoint not parked: " + parked.error().message();
}

kp::FetchedPreparation Core::fetch_preparation(uint64_t conn, const PreparationKey& key) {
    auto s = state();
    kp::FetchedPreparation answer{key, std::nullopt};
    if (conn == 0 || (conn != s->live && conn != s->candidate)) return answer;
    if (key.pane != pane_ || !s->journal || key.incarnation != s->journal->incarnation()) {
        return answer;
    }
    const Preparation* pin = s->journal->pinned(key.attempt);
    if (pin && pin->id == key.checkpoint_id && pin->digest == key.checkpoint_digest) {
        answer.checkpoint = *pin;
    }
    return answer;
}

void Core::send_event(Locked& s, kp::Record record) {
    const uint64_t live = s->live;
    const uint64_t cand = s->candidate;
    const bool cand_current = cand != 0 && cand == outbox_->candidate();
    if (live != 0 && live == outbox_->current()) {
        if (cand_current && cand != live) {
            if (s->numbering) {
                numbered(*s, record);
            } else {
                outbox_->send_to(cand, record);
            }
        }
        outbox_->send_to(live, std::move(record));
    } else if (cand_current) {
        if (s->numbering) {
            numbered(*s, record);
        } else {
            outbox_->send_to(cand, std::move(record));
        }
    }
}

// The candidate of a numbered pane gets its events as barrier events, and
// only while the journal's pin belongs to the attempt being numbered.
void Core::numbered(CoreState& s, const kp::Record& record) {
    if (!s.journal || s.journal->pinned_attempt() != s.numbering) return;
    auto event = barrier_event(record);
    if (!event) return;
    outbox_->send_to(s.candidate, kp::BarrierEvent{*s.numbering, pane_, s.journal->incarnation(),
                                                   s.journal->last_seq(), std::move(*event)});
}

void Core::input(uint32_t client, uint64_t seq, base::Bytes bytes, const JobSink& queue) {
    auto s = state();
    if (s->exited) return;
    if (s->inputs.admit(client, seq)) {
        queue(InputJob{std::move(bytes), client, seq});
    } else {
        queue(AckJob{client, seq});
    }
}

void Core::reply(uint64_t through, base::Bytes bytes, const JobSink& queue) {
    auto s = state();
    const uint64_t end = s->ring.end();
    if (through > end) {
        BRISEL_LOG(base::log::Level::Warn, TARGET,
                   "pane {}: a reply through {} is past the output's end at {}; dropped", pane_,
                   through, end);
        return;
    }
    if (s->answered.claim(through) && !bytes.empty()) queue(RawJob{std::move(bytes)});
}

std::optional<size_t> Core::read_size(const std::atomic<bool>& stop) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (stop.load()) return std::nullopt;
        const CoreState& s = state_;
        if (s.live != 0 && s.live == outbox_->current() && !s.held) return MAX_READ;
        const uint64_t room = std::min<uint64_t>(s.ring.room_without_loss(), MAX_READ);
        if (room > 0) return static_cast<size_t>(room);
        wait_room(lock, ROOM_WAIT);
    }
}

void Core::wait_room(std::unique_lock<std::mutex>& lock, base::Millis max) {
    const auto deadline = clock_.now() + max;
    const uint64_t seen = room_generation_;
    ++room_waits_;
    while (room_generation_ == seen) {
        const auto now = clock_.now();
        if (now >= deadline) return;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        room_.wait_for(lock, std::min<std::chrono::nanoseconds>(left, WAIT_SLICE));
    }
}

uint64_t Core::push_output(base::Bytes bytes, uint64_t input_ack, uint8_t flags) {
    auto s = state();
    const uint64_t offset = s->ring.push(bytes);
    if (s->journal) {
        s->journal->record(
            kp::JournalEvent{kp::barrier::OutputEvent{offset, input_ack, flags, bytes}});
    }
    send_event(s, kp::Output{pane_, offset, input_ack, flags, std::move(bytes)});
    return offset;
}

void Core::exit(ExitStatus status) {
    auto s = state();
    const uint64_t end = s->ring.end();
    BRISEL_LOG(base::log::Level::Info, TARGET, "pane {}: the child exited with {:#x} at offset {}",
               pane_, status.code, end);
    s->exited = status;
    if (s->journal) s->journal->record(kp::JournalEvent{kp::barrier::ExitEvent{end, status}});
    send_event(s, kp::Exited{pane_, status, end});
}

}  // namespace brisel_mux::keeper::core
