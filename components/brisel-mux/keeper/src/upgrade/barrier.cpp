#include "brisel_mux/keeper/upgrade/barrier.hpp"

#include <fmt/format.h>

#include <map>
#include <type_traits>

namespace brisel_mux::keeper::barrier {
namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view BAD_PIN = "invalid, over-budget or non-contiguous preparation pin";
constexpr std::string_view PIN_MISMATCH =
    "preparation geometry/offset does not match event history";

uint64_t saturating_sub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

uint64_t event_offset(const JournalEvent& event) {
    return std::visit([](const auto& e) { return e.offset; }, event.value);
}

// The output offset once the event has happened.
uint64_t offset_after(const JournalEvent& event) {
    if (const auto* o = std::get_if<JournalEvent::Output>(&event.value)) {
        return o->offset + o->bytes.size();
    }
    return event_offset(event);
}

base::Result<void, std::string> fail(std::string_view text) {
    return base::fail_with(std::string(text));
}

}  // namespace

uint64_t weight(const JournalEvent& event) {
    if (const auto* o = std::get_if<JournalEvent::Output>(&event.value)) {
        return ENTRY_WEIGHT + o->bytes.size();
    }
    return ENTRY_WEIGHT;
}

Text Model::apply(const JournalEvent& event) {
    if (event_offset(event) != out_end) return fail("event output offset is not contiguous");
    return std::visit(
        [this](const auto& e) -> Text {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, JournalEvent::Output>) {
                if (e.bytes.size() > UINT64_MAX - out_end) {
                    return fail("event output offset overflow");
                }
                out_end += e.bytes.size();
            } else if constexpr (std::is_same_v<E, JournalEvent::Resize>) {
                if (e.cols < 2 || e.rows < 1) return fail("invalid event dimensions");
                cols = e.cols;
                rows = e.rows;
            } else if constexpr (std::is_same_v<E, JournalEvent::Exit>) {
                if (exited) return fail("duplicate exit event");
                exited = e.status;
            } else {
                cell_width = e.width;
                cell_height = e.height;
            }
            return {};
        },
        event.value);
}

Journal::Journal(uint64_t pane, uint64_t incarnation, uint64_t out_end, uint16_t cols,
                 uint16_t rows, Limits limits)
    : pane_(pane), incarnation_(incarnation), limits_(limits) {
    model_.out_end = out_end;
    model_.cols = cols;
    model_.rows = rows;
}

base::Result<std::optional<uint64_t>, std::string> Journal::append(const JournalEvent& event) {
    if (broken_) return base::fail_with(*broken_);
    if (last_seq_ == UINT64_MAX) return base::fail_with(std::string("event sequence overflow"));
    if (auto applied = model_.apply(event); !applied) return base::fail_with(applied.error());
    if (std::holds_alternative<JournalEvent::CellPixels>(event.value)) cell_known_ = true;
    const uint64_t seq = ++last_seq_;
    const uint64_t w = weight(event);
    const uint64_t pinned_bytes = pin_ ? pin_->blob.size() : 0;
    if (history_.size() < limits_.max_events &&
        saturating_sub(limits_.budget, retained_ + pinned_bytes) >= w) {
        history_.push_back(Entry{seq, event});
        retained_ += w;
        return std::optional<uint64_t>();
    }
    // Over the limits: the event still moved the model, but no pin can be
    // proven across the gap it leaves.
    std::optional<uint64_t> dropped;
    if (pin_) dropped = pinned_attempt_;
    drop_pin_and_cut(false);
    history_.clear();
    retained_ = 0;
    first_seq_ = last_seq_;
    return dropped;
}

void Journal::record(const JournalEvent& event) {
    if (broken_) return;
    auto appended = append(event);
    if (appended) {
        if (*appended) lost_ = *appended;
        return;
    }
    broken_ = appended.error();
    drop_pin_and_cut(true);
    history_.clear();
    retained_ = 0;
}

void Journal::drop_pin_and_cut(bool mark_lost) {
    if (pin_ && mark_lost) lost_ = pinned_attempt_;
    pin_.reset();
    cut_.reset();
}

Text Journal::pin(uint64_t attempt, Preparation checkpoint) {
    if (broken_) return fail(*broken_);
    uint64_t after = 0;
    for (const auto& e : history_) {
        if (e.seq > checkpoint.event_seq) after += weight(e.event);
    }
    const bool acceptable = attempt != 0 && checkpoint.id != 0 && !pin_ && !lost_ &&
                            first_seq_ <= checkpoint.event_seq &&
                            checkpoint.event_seq <= last_seq_ && checkpoint.cols >= 2 &&
                            checkpoint.rows >= 1 &&
                            saturating_sub(limits_.budget, after) >= checkpoint.blob.size();
    if (!acceptable) return fail(BAD_PIN);
    if (!kp::barrier::digest_matches(checkpoint.blob, checkpoint.digest)) {
        return fail("preparation checkpoint digest mismatch");
    }

    Model replay{checkpoint.offset, std::nullopt,          checkpoint.cols,
                 checkpoint.rows,   checkpoint.cell_width, checkpoint.cell_height};
    uint64_t seq = checkpoint.event_seq;
    for (const auto& e : history_) {
        if (e.seq <= checkpoint.event_seq) continue;
        if (e.seq != seq + 1) return fail("preparation event history gap");
        if (auto applied = replay.apply(e.event); !applied) return applied;
        seq = e.seq;
    }
    Model expected = model_;
    if (!cell_known_) {
        expected.cell_width = checkpoint.cell_width;
        expected.cell_height = checkpoint.cell_height;
    }
    if (seq != last_seq_ || replay != expected) return fail(PIN_MISMATCH);

    model_ = expected;
    cell_known_ = true;
    while (!history_.empty() && history_.front().seq <= checkpoint.event_seq) {
        retained_ -= weight(history_.front().event);
        history_.pop_front();
    }
    pinned_attempt_ = attempt;
    pin_ = std::move(checkpoint);
    return {};
}

std::optional<uint64_t> Journal::pinned_attempt() const {
    if (!pin_) return std::nullopt;
    return pinned_attempt_;
}

const Preparation* Journal::pinned(uint64_t attempt) const {
    return pin_ && pinned_attempt_ == attempt ? &*pin_ : nullptr;
}

void Journal::release(uint64_t attempt) {
    if (pin_ && pinned_attempt_ == attempt) drop_pin_and_cut(false);
}

std::optional<std::vector<Entry>> Journal::after_pin(uint64_t attempt) const {
    if (!pinned(attempt)) return std::nullopt;
    return std::vector<Entry>(history_.begin(), history_.end());
}

base::Result<CutPane, std::string> Journal::capture(uint64_t attempt, uint64_t answered_through) {
    if (broken_) return base::fail_with(*broken_);
    if (!pin_) return base::fail_with(std::string("cut has no preparation pin"));
    if (attempt != pinned_attempt_ || answered_through > model_.out_end) {
        return base::fail_with(std::string("invalid cut attempt or answered A"));
    }
    if (!cut_) {
        CutPane c;
        c.checkpoint = *pin_;
        c.checkpoint.blob.clear();
        c.pane = pane_;
        c.incarnation = incarnation_;
        c.event_seq = last_seq_;
        c.out_end = model_.out_end;
        c.answered_through = answered_through;
        c.exited = model_.exited;
        c.cols = model_.cols;
        c.rows = model_.rows;
        c.cell_width = model_.cell_width;
        c.cell_height = model_.cell_height;
        cut_ = std::move(c);
        cut_attempt_ = attempt;
    }
    return *cut_;
}

base::Result<std::vector<Entry>, std::string> Journal::events_through(const CutPane& member) const {
    if (!cut_ || *cut_ != member) return base::fail_with(std::string("unknown immutable cut"));
    std::vector<Entry> out;
    for (const auto& e : history_) {
        if (e.seq > member.checkpoint.event_seq && e.seq <= member.event_seq) out.push_back(e);
    }
    return out;
}

Text Journal::validate_transcript(const CutPane& member, const SourceTranscript& transcript) const {
    if (auto differs = kp::barrier::claim_mismatch(member, transcript.claim)) return fail(*differs);
    auto events = events_through(member);
    if (!events) return fail(fmt::format("pane {}: {}", pane_, events.error()));
    // Where the output stood after each event of the cut.
    std::map<uint64_t, uint64_t> boundaries{
        {member.checkpoint.event_seq, member.checkpoint.offset}};
    for (const auto& e : *events) boundaries.emplace(e.seq, offset_after(e.event));
    uint64_t previous = member.checkpoint.event_seq;
    for (const auto& pair : transcript.sync_expired) {
        const auto it = boundaries.find(pair.after_event_seq);
        if (pair.after_event_seq <= previous || it == boundaries.end() ||
            it->second != pair.offset) {
            return fail(
                fmt::format("pane {}: source expiry is not a unique event boundary", pane_));
        }
        previous = pair.after_event_seq;
    }
    return {};
}

std::optional<uint64_t> Journal::take_lost() {
    return std::exchange(lost_, std::nullopt);
}

Text validate_ready(std::span<const CutPane> members, std::span<const SourceTranscript> transcripts,
                    std::span<const ReadyClaim> claims) {
    std::map<uint64_t, const CutPane*> by_pane;
    for (const auto& m : members) {
        if (!by_pane.emplace(m.pane, &m).second) return fail("duplicate cut member");
    }
    std::map<uint64_t, const SourceTranscript*> fenced;
    for (const auto& t : transcripts) {
        const auto it = by_pane.find(t.claim.pane);
        if (it == by_pane.end()) return fail("unknown source transcript member");
        const CutPane& m = *it->second;
        if (auto differs = kp::barrier::claim_mismatch(m, t.claim)) return fail(*differs);
        uint64_t seq = m.checkpoint.event_seq;
        uint64_t offset = m.checkpoint.offset;
        for (const auto& pair : t.sync_expired) {
            if (pair.after_event_seq < seq || pair.offset < offset ||
                pair.after_event_seq > m.event_seq || pair.offset > m.out_end) {
                return fail("invalid source model-time transcript");
            }
            seq = pair.after_event_seq;
            offset = pair.offset;
        }
        if (!fenced.emplace(m.pane, &t).second) return fail("duplicate source transcript");
    }
    std::map<uint64_t, bool> claimed;
    for (const auto& c : claims) {
        const auto it = by_pane.find(c.pane);
        if (it == by_pane.end()) return fail("unknown ready member");
        if (auto differs = kp::barrier::claim_mismatch(*it->second, c)) return fail(*differs);
        const auto source = fenced.find(c.pane);
        if (source == fenced.end()) return fail("ready has no closed source transcript");
        if (c.settled_through != source->second->claim.settled_through) {
            return fail("candidate settled frontier differs from source");
        }
        if (!claimed.emplace(c.pane, true).second) return fail("duplicate ready claim");
    }
    if (transcripts.size() != members.size() || claims.size() != members.size()) {
        return fail("missing source transcript or ready claim");
    }
    return {};
}

}  // namespace brisel_mux::keeper::barrier
