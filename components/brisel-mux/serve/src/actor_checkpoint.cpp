// Parking checkpoints with the keeper, compacting an idle pane, and
// installing a terminal again from the keeper's checkpoint.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "actor_state.hpp"
#include "base/log.hpp"
#include "brisel_mux/serve/checkpoint.hpp"
#include "brisel_mux/serve/heap.hpp"

namespace brisel_mux::serve::actor {

namespace kp = mux_proto::kp;
using base::log::Level;
using brisel_vt::term::VtTerm;

namespace {

constexpr std::string_view OVER_BUDGET = "checkpoint exceeds wire budget";

}  // namespace

std::optional<base::Bytes> Actor::State::escape_only_blob() {
    auto refuse = [&] {
        bytes_since_checkpoint = 0;
        resized = false;
        checkpoint_requests.clear();
        pane->counters.refused_checkpoints.fetch_add(1);
        if (logged_refused != Size{cols, rows}) {
            logged_refused = Size{cols, rows};
            BRISEL_LOG(Level::Warn, LOG_TARGET,
                       "pane {}: no checkpoint parked: {} ({}x{}); the keeper keeps the last one "
                       "parked, and a brain started again reads its ring from there",
                       id(), OVER_BUDGET, cols, rows);
        }
    };
    auto snap = term->snapshot(std::numeric_limits<uint64_t>::max());
    if (!snap) return std::nullopt;  // inside an update: the caller checked
    if (snap->bytes.size() >= SCREEN_BUDGET) {
        refuse();
        return std::nullopt;
    }
    auto blob = checkpoint::encode_vt_approximated(*snap);
    if (!blob) {
        refuse();
        return std::nullopt;
    }
    bytes_since_checkpoint = 0;
    resized = false;
    return std::move(*blob);
}

Parked Actor::State::checkpoint_now(bool compact) {
    if (!term || term->sync()) return {};
    const base::MonoTime t = now();
    const uint64_t offset = term->fed();

    const bool skip_full = escape_only && escape_only->cols == cols && escape_only->rows == rows &&
                           escape_only->parks < ESCAPE_ONLY_PARKS;
    std::optional<base::Bytes> blob;
    std::optional<std::string> failure;
    if (!skip_full) {
        auto ck = hooks.take_checkpoint ? hooks.take_checkpoint(*term) : term->checkpoint();
        if (!ck) {
            failure = ck.error().message();
        } else if (compact && !ck->snapshot.approximations.empty()) {
            // A compaction rebuilds from this alone: it must be exact.
            compaction_deadline = t + tuning.compact_after;
            return {};
        } else if (auto encoded = checkpoint::encode_checkpoint(*ck)) {
            blob = std::move(*encoded);
        } else {
            failure = encoded.error();
        }
    }

    bool escape = false;
    if (blob) {
        bytes_since_checkpoint = 0;
        resized = false;
        escape_only.reset();
    } else {
        if (failure) {
            escape_only = EscapeOnly{cols, rows, 0, *failure};
        } else {
            ++escape_only->parks;
        }
        if (compact) {
            compaction_deadline = t + tuning.compact_after;
            return {};
        }
        blob = escape_only_blob();
        if (!blob) return {};
        escape = true;
    }

    if (!compact && hooks.keeper_takes_park_sync && !checkpoint_requests.empty()) {
        if (request_counter == std::numeric_limits<uint64_t>::max()) {
            std::fputs("checkpoint request overflow\n", stderr);
            std::abort();
        }
        ++request_counter;
        pending_park = PendingPark{request_counter, std::move(checkpoint_requests)};
        checkpoint_requests.clear();
        sink->send(kp::ParkSync{id(), offset, std::move(*blob), request_counter});
    } else {
        sink->send(kp::Park{id(), offset, std::move(*blob), compact});
    }

    pane->counters.checkpoints.fetch_add(1);
    if (escape) {
        pane->counters.escape_only_checkpoints.fetch_add(1);
        if (logged_escape_only != Size{cols, rows}) {
            logged_escape_only = Size{cols, rows};
            BRISEL_LOG(Level::Warn, LOG_TARGET,
                       "pane {}: checkpoint parked without its typed section: {} ({}x{}); a brain "
                       "started again rebuilds the pane from its escapes, as a deck does: what it "
                       "shows, its modes and its title, and not how its rows are stored, which a "
                       "resize after that goes by; the pane is not compacted",
                       id(), escape_only->failure, cols, rows);
        }
    }
    return Parked{true, offset};
}

void Actor::State::compact() {
    const base::MonoTime t = now();
    const Parked parked = checkpoint_now(true);
    if (!parked.sent) {
        compaction_deadline = t + tuning.compact_after;
        return;
    }
    {
        auto locked = pane->lock_wire();
        pane::Wire& wire = locked.wire;
        const bool whole = wire.tape.end() == parked.offset && wire.tape.next_seq() == next_seq &&
                           !wire.has_watchers() && !wire.numbering;
        if (!whole) {
            compaction_deadline = t + tuning.compact_after;
            return;
        }
        next_seq = wire.tape.reset(parked.offset);
    }
    term.reset();
    parked_at = parked.offset;
    answered_at = parked.offset;
    compaction_deadline.reset();
    settle_deadline.reset();
    pane->compacted.store(true);
    pane->counters.compactions.fetch_add(1);
    heap::freed();
    BRISEL_LOG(Level::Info, LOG_TARGET,
               "pane {}: compacted at offset {}: checkpoint parked, terminal and tape dropped",
               id(), parked.offset);
}

void Actor::State::rebuild(pane::Rebuild msg) {
    // A terminal already here keeps its state; the keeper's answer came late.
    if (term) return;
    const base::MonoTime began = fetch_asked_at.value_or(now());
    fetch_asked_at.reset();

    const uint64_t c = msg.offset;
    const uint64_t r = msg.ring_start;
    const uint64_t start = std::max(c, r);
    if (auto decoded = checkpoint::decode(msg.checkpoint)) {
        if (c < r) {
            BRISEL_LOG(Level::Warn, LOG_TARGET,
                       "pane {}: the keeper's ring lost {} bytes after its checkpoint; the "
                       "terminal skips them",
                       id(), r - c);
        }
        const uint16_t dc = std::max<uint16_t>(decoded->cols, 2);
        const uint16_t dr = std::max<uint16_t>(decoded->rows, 1);
        if (auto hidden = checkpoint::hidden_state(msg.checkpoint)) {
            auto built = VtTerm::from_checkpoint(SCROLLBACK, dc, dr, decoded->terminal, *hidden,
                                                 start, *clock);
            if (built) {
                term.emplace(std::move(*built));
            } else {
                BRISEL_LOG(Level::Warn, LOG_TARGET,
                           "pane {}: hidden checkpoint state is unreadable: {}; VT-only recovery",
                           id(), built.error().message());
            }
        }
        if (!term) {
            term.emplace(
                VtTerm::from_snapshot(SCROLLBACK, dc, dr, decoded->terminal, start, *clock));
        }
    } else {
        if (start > 0) {
            BRISEL_LOG(Level::Warn, LOG_TARGET,
                       "pane {}: no checkpoint this brain can read, and the ring starts at {}; "
                       "the terminal starts blank there",
                       id(), start);
        }
        term.emplace(VtTerm::from_snapshot(SCROLLBACK, std::max<uint16_t>(msg.cols, 2),
                                           std::max<uint16_t>(msg.rows, 1), {}, start, *clock));
    }

    const auto& grid = term->terminal();
    if (msg.cols > 1 && msg.rows >= 1 &&
        (msg.cols != grid.columns() || msg.rows != grid.screen_lines())) {
        term->resize(msg.cols, msg.rows);
        resized = true;
    }
    term->set_palette(palette);
    term->set_cell_size(cell_width, cell_height);
    // Output the keeper has had answers for is replayed without answering
    // again.
    if (answered_at > term->fed()) term->set_answered_through(answered_at);
    settled_reported = std::max(settled_reported, answered_at);
    cols = static_cast<uint16_t>(term->terminal().columns());
    rows = static_cast<uint16_t>(term->terminal().screen_lines());

    pane->set_term_offset(term->fed());
    pane->compacted.store(false);
    parked_at.reset();
    compaction_deadline = now() + tuning.compact_after;

    std::vector<tape::EntryRef> held = std::move(stashed);
    stashed.clear();
    for (tape::EntryRef& e : held) on_output(std::move(e));
    pump();
    std::vector<pane::Look> looks = std::move(waiting_looks);
    waiting_looks.clear();
    for (pane::Look& l : looks) l.run(*term);

    checksum_forced = true;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(now() - began);
    pane->counters.rebuilds.fetch_add(1);
    pane->counters.rebuild_us.store(static_cast<uint64_t>(std::max<int64_t>(took.count(), 0)));
    BRISEL_LOG(Level::Info, LOG_TARGET, "pane {}: terminal rebuilt at offset {} in {:.2f} ms", id(),
               term->fed(), static_cast<double>(took.count()) / 1000.0);
}

void Actor::State::checkpoint_ask(std::function<void()> done) {
    if (!term && !hooks.keeper_takes_park_sync && stashed.empty() && !fetch_asked_at && parked_at) {
        bool current = false;
        {
            auto locked = pane->lock_wire();
            current =
                locked.wire.tape.end() == *parked_at && locked.wire.tape.next_seq() == next_seq;
        }
        if (current) {
            done();
            return;
        }
    }
    checkpoint_requests.push_back(std::move(done));
    if (!term) ask_terminal();
}

void Actor::State::park_answer(const pane::ParkAnswer& answer) {
    if (!pending_park || pending_park->request != answer.request) return;
    PendingPark park = std::move(*pending_park);
    pending_park.reset();
    if (!answer.taken) return;
    for (auto& k : park.requests) k();
}

}  // namespace brisel_mux::serve::actor
