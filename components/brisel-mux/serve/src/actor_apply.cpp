// Applying the pane's output to the terminal, and publishing what it raised.
#include <algorithm>
#include <span>

#include "actor_state.hpp"
#include "base/log.hpp"
#include "kestrel_terminal/term.hpp"

namespace brisel_mux::serve::actor {

namespace kp = mux_proto::kp;
namespace report = brisel_vt::term::report;

void Actor::State::on_output(tape::EntryRef entry) {
    if (!entry) return;
    if (!term) {
        stashed.push_back(std::move(entry));
        ask_terminal();
        return;
    }
    if (queued.empty() && !candidate()) {
        apply(*entry);
        return;
    }
    // An upgrade's candidate holds output for its cut and the source's
    // updates; without those the queue is applied in order.
    queued.push_back(std::move(entry));
    pump();
}

void Actor::State::pump() {
    if (!term) return;
    if (pending_cell_size) cell_size(*pending_cell_size);
    while (term && !queued.empty()) {
        tape::EntryRef front = std::move(queued.front());
        queued.pop_front();
        apply(*front);
    }
}

void Actor::State::apply(const tape::TapeEntry& entry) {
    next_seq = std::max(next_seq, entry.seq + 1);
    if (const auto* mark = std::get_if<tape::ResizeMark>(&entry.payload)) {
        term->resize(mark->cols, mark->rows);
        cols = mark->cols;
        rows = mark->rows;
        checksum_forced = true;
        resized = true;
        return;
    }
    const tape::Data* data = entry.data();
    if (data == nullptr) return;  // a checksum mark

    if (term->fed() < entry.offset) {
        // The tape started again past a hole: the terminal goes on from the
        // entry, so offsets it reports stay the stream's.
        BRISEL_LOG(base::log::Level::Warn, LOG_TARGET,
                   "pane {}: {} bytes before offset {} never reached the terminal", id(),
                   entry.offset - term->fed(), entry.offset);
        publish(term->skip_to(entry.offset));
    }
    const uint64_t fed = term->fed();
    const uint64_t end = entry.offset + data->bytes.size();
    if (fed >= end) return;
    const uint64_t skip = fed > entry.offset ? fed - entry.offset : 0;
    const std::span<const uint8_t> fresh = std::span(data->bytes).subspan(skip);
    const brisel_vt::term::FeedResult result = term->feed(fresh);
    publish(result);

    const base::MonoTime t = now();
    bytes_since_checkpoint += fresh.size();
    last_output = t;
    compaction_deadline = t + tuning.compact_after;
    first_checksum_done = false;
    second_checksum_done = false;
    idle_done = false;
    pane->set_term_offset(term->fed());
    if (bytes_since_checkpoint >= 2 * tuning.checkpoint_bytes) (void)checkpoint_now(false);
}

void Actor::State::publish(const brisel_vt::term::FeedResult& result) {
    if (result.replies) {
        // The outcome joins the answers of one feed without their own
        // offsets: they stand where the feed's settled part ends (the feed's
        // end outside a synchronized update), which is where the last query
        // answered ended when it closes that part. Answers to queries held
        // in an open update come with the update's end.
        const uint64_t through = term->settled_through();
        sink->send(kp::Reply{id(), through, *result.replies});
        pane->counters.replies.fetch_add(1);
        settled_reported = std::max(settled_reported, through);
    }
    if (term->settled_through() > settled_reported && !settle_deadline) {
        settle_deadline = now() + tuning.settle_every;
    }
    pane->bracketed_paste.store(
        term->terminal().mode.contains(kestrel_terminal::term::TermMode::BRACKETED_PASTE));
    for (const brisel_vt::term::TermReport& r : result.reports) {
        if (std::holds_alternative<report::Bell>(r)) pane->counters.bells.fetch_add(1);
        if (hooks.on_report) hooks.on_report(id(), r);
    }
}

void Actor::State::send_processed() {
    settle_deadline.reset();
    if (!term) return;
    const uint64_t settled = term->settled_through();
    if (settled <= settled_reported) return;
    settled_reported = settled;
    sink->send(kp::Processed{id(), settled});
}

}  // namespace brisel_mux::serve::actor
