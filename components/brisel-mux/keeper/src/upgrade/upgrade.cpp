#include "brisel_mux/keeper/upgrade/upgrade.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "brisel_mux/keeper/upgrade/barrier.hpp"
#include "upgrade/upgrade_internal.hpp"

namespace brisel_mux::keeper::upgrade {

namespace {

constexpr std::string_view TARGET = "keeper";

bool same_nonce(const Nonce& ours, std::span<const uint8_t> theirs) {
    if (theirs.size() != ours.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < ours.size(); ++i) diff |= static_cast<uint8_t>(ours[i] ^ theirs[i]);
    return diff == 0;
}

}  // namespace

barrier::Journal* barrier_journal(core::CoreState& s) {
    // Every journal the keeper installs is a barrier journal.
    return dynamic_cast<barrier::Journal*>(s.journal.get());
}

void Upgrade::Write::retire(uint64_t conn, bool cut_off) {
    if (conn == 0) return;
    retired_->push_back(Retired{conn, cut_off});
    while (retired_->size() > RETIRED_MAX) retired_->pop_front();
}

Upgrade::Upgrade(std::shared_ptr<outbox::Outbox> outbox, Host& host, base::Clock& clock)
    : outbox_(std::move(outbox)), host_(host), clock_(clock) {}

Upgrade::Read Upgrade::read() {
    return Read(rw_, attempt_.get(), retired_);
}

Upgrade::Write Upgrade::write() {
    return Write(rw_, attempt_, retired_);
}

// ---- Numbering ----

void Upgrade::track(uint64_t conn, uint64_t attempt) {
    std::lock_guard numbering(numbering_mu_);
    std::string_view refusal;
    if (attempt == 0 || conn == 0 || conn != outbox_->current()) {
        refusal = "only the live brain may number events for an upgrade";
    } else if (numbering_ && numbering_->conn == conn && numbering_->attempt >= attempt) {
        refusal = "a stale upgrade attempt";
    }
    if (!refusal.empty()) {
        BRISEL_LOG(base::log::Level::Warn, TARGET, "brain {}: Track {} refused: {}", conn, attempt,
                   refusal);
        outbox_->send_to(conn, kp::Tracked{attempt, false, 0, std::string(refusal)});
        return;
    }
    uint32_t count = 0;
    for (const auto& core : host_.cores()) {
        auto s = core->state();
        s->journal.reset();
        if (s->exited || s->live != conn || outbox_->current() != conn) continue;
        const uint64_t incarnation = ++incarnations_;
        const uint64_t end = s->ring.end();
        s->journal =
            std::make_unique<barrier::Journal>(core->pane(), incarnation, end, s->cols, s->rows);
        outbox_->send_to(conn,
                         kp::Tracking{attempt, core->pane(), incarnation, end, s->cols, s->rows});
        ++count;
    }
    numbering_ = Numbering{conn, attempt};
    outbox_->send_to(conn, kp::Tracked{attempt, true, count, ""});
}

void Upgrade::untrack(uint64_t conn, uint64_t attempt) {
    {
        std::lock_guard numbering(numbering_mu_);
        if (!numbering_ || numbering_->conn != conn || numbering_->attempt != attempt) return;
    }
    end_numbering();
}

void Upgrade::end_numbering() {
    std::lock_guard numbering(numbering_mu_);
    if (!numbering_) return;
    numbering_.reset();
    for (const auto& core : host_.cores()) {
        auto s = core->state();
        s->journal.reset();
        s->numbering.reset();
    }
}

std::optional<Upgrade::Numbering> Upgrade::numbering() {
    std::lock_guard numbering(numbering_mu_);
    return numbering_;
}

// ---- The attempt ----

bool Upgrade::open(std::unique_ptr<Attempt> attempt) {
    auto w = write();
    if (w.attempt()) return false;
    w.attempt() = std::move(attempt);
    return true;
}

std::optional<std::string> Upgrade::attach_candidate(outbox::Slot slot,
                                                     std::span<const uint8_t> nonce) {
    auto w = write();
    Attempt* a = w.attempt().get();
    if (!a) return "no upgrade is under way";
    if (!same_nonce(a->nonce, nonce)) return "not the candidate this keeper started";
    if (a->candidate.load() != 0) return "the candidate is already attached";
    const uint64_t id = slot.id;
    if (outbox_->attach_candidate(std::move(slot))) return "a candidate is already attached";
    a->candidate.store(id);
    return std::nullopt;
}

std::vector<kp::PaneRecord> Upgrade::bind_candidate(uint64_t conn) {
    std::lock_guard numbering(numbering_mu_);
    const std::optional<uint64_t> n =
        numbering_ ? std::optional<uint64_t>(numbering_->attempt) : std::nullopt;
    std::vector<kp::PaneRecord> panes;
    uint32_t bound = 0;
    for (const auto& core : host_.cores()) {
        bool released = false;
        {
            auto s = core->state();
            s->candidate = conn;
            if (n) {
                s->numbering.reset();
                barrier::Journal* j = barrier_journal(*s);
                if (const kp::Preparation* pin = j ? j->pinned(*n) : nullptr) {
                    const uint64_t pane = core->pane();
                    outbox_->send_to(conn,
                                     kp::Bound{{*n, pane, j->incarnation(), pin->id, pin->digest},
                                               pin->event_seq,
                                               pin->offset,
                                               pin->cols,
                                               pin->rows});
                    auto history = j->after_pin(*n);
                    for (auto& e : *history) {
                        outbox_->send_to(conn, kp::BarrierEvent{*n, pane, j->incarnation(), e.seq,
                                                                std::move(e.event)});
                    }
                    s->numbering = n;
                    s->held = false;
                    released = true;
                    ++bound;
                }
            }
            panes.push_back(core->record(s));
        }
        if (released) core->notify_room();
    }
    if (n) {
        outbox_->send_to(conn, kp::Tracked{*n, true, bound, ""});
    } else {
        outbox_->send_to(conn, kp::Tracked{0, false, static_cast<uint32_t>(panes.size()),
                                           "no source preparation is pinned for this upgrade"});
    }
    return panes;
}

void Upgrade::tell_attached(uint64_t conn) {
    auto r = read();
    if (Attempt* a = r.attempt()) {
        outbox_->send_to(
            a->asker, kp::UpgradeState{2, a->candidate_pid.load(), fmt::format("brain {}", conn)});
    }
}

void Upgrade::refuse(uint64_t conn, std::string_view reason) {
    BRISEL_LOG(base::log::Level::Warn, TARGET, "brain {}'s upgrade refused: {}", conn, reason);
    outbox_->send_to(conn, kp::UpgradeState{5, 0, std::string(reason)});
}

base::Result<Cut, std::string> Upgrade::take_cut(uint64_t candidate, uint64_t asker,
                                                 uint64_t attempt) {
    auto cores = host_.cores();
    std::sort(cores.begin(), cores.end(),
              [](const auto& a, const auto& b) { return a->pane() < b->pane(); });
    std::vector<core::Core::Locked> locked;
    locked.reserve(cores.size());
    for (const auto& c : cores) locked.push_back(c->state());

    Cut cut;
    cut.attempt = attempt;
    for (size_t i = 0; i < cores.size(); ++i) {
        core::CoreState& s = *locked[i];
        const uint64_t pane = cores[i]->pane();
        const uint64_t answered = s.answered.through();
        cut.answered.push_back(kp::PaneThrough{pane, answered});
        if (s.numbering != attempt || s.candidate != candidate) {
            if (s.exited) continue;
            return base::fail_with(fmt::format(
                "pane {}: running, but its candidate is not bound to attempt {}", pane, attempt));
        }
        barrier::Journal* j = barrier_journal(s);
        if (!j) return base::fail_with(fmt::format("pane {}: its numbering has ended", pane));
        auto member = j->capture(attempt, answered);
        if (!member) return base::fail_with(fmt::format("pane {}: {}", pane, member.error()));
        cut.members.push_back(std::move(*member));
    }
    outbox_->send_to(candidate, kp::BarrierCut{attempt, cut.members});
    outbox_->send_to(asker, kp::BarrierCut{attempt, cut.members});
    locked.clear();
    BRISEL_LOG(base::log::Level::Info, TARGET, "brain {}: attempt {} cut at {} panes' events",
               candidate, attempt, cut.members.size());
    return cut;
}

ReadyOutcome Upgrade::check_ready(Cut& cut) {
    if (!cut.transcripts || !cut.claims || cut.proven) return std::monostate{};
    if (auto proven = barrier::validate_ready(cut.members, *cut.transcripts, *cut.claims);
        !proven) {
        return proven.error();
    }
    cut.proven = true;
    return kp::Committed{cut.answered};
}

void Upgrade::act_on_ready(const Nonce& nonce, uint64_t conn, ReadyOutcome outcome) {
    if (auto* error = std::get_if<std::string>(&outcome)) {
        undo(nonce, "the cut is not proven: " + *error);
    } else if (auto* committed = std::get_if<kp::Committed>(&outcome)) {
        BRISEL_LOG(base::log::Level::Info, TARGET, "brain {}: its cut is proven; Committed", conn);
        outbox_->send_to(conn, std::move(*committed));
    }
}

void Upgrade::hold_all(bool on) {
    for (const auto& core : host_.cores()) core->hold_for_upgrade(on);
}

void Upgrade::undo(const Nonce& nonce, std::string_view reason) {
    std::unique_ptr<Child> child;
    std::unique_ptr<Attempt> a;
    size_t carried = 0;
    {
        auto w = write();
        if (!w.attempt() || w.attempt()->nonce != nonce) return;
        a = std::move(w.attempt());
        if (const uint64_t candidate = a->candidate.load()) {
            outbox_->detach(candidate);
            w.retire(candidate, true);
        }
        {
            std::lock_guard lock(a->child_mu);
            child = std::move(a->child);
        }
        if (child) child->kill();
        hold_all(false);
        std::vector<kp::Record> frozen;
        {
            std::lock_guard lock(a->frozen_mu);
            frozen = std::move(a->frozen.records);
        }
        carried = frozen.size();
        // Past the gate, which would wait for the lock this undo holds.
        for (auto& record : frozen) {
            if (auto done = host_.carry_out(a->asker, std::move(record)); !done) {
                BRISEL_LOG(base::log::Level::Warn, TARGET, "a held record of brain {}: {}",
                           a->asker, done.error());
            }
        }
        end_numbering();
    }
    if (child) child->reap();
    const uint32_t pid = a->candidate_pid.load();
    BRISEL_LOG(base::log::Level::Warn, TARGET,
               "the upgrade of brain {} is undone ({}); candidate pid {} ended, {} held records "
               "carried out",
               a->asker, reason, pid, carried);
    outbox_->send_to(a->asker, kp::UpgradeState{4, pid, std::string(reason)});
}

void Upgrade::undo_unwatched() {
    std::optional<Nonce> nonce;
    {
        auto r = read();
        if (r.attempt()) nonce = r.attempt()->nonce;
    }
    if (nonce) undo(*nonce, "the upgrade could not be watched");
}

}  // namespace brisel_mux::keeper::upgrade
