#include "brisel_mux/keeper/brain_link/records.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper::records {
namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view TARGET = "keeper";

// The pane a record is for, for the kinds a pane start holds back.
std::optional<uint64_t> held_pane(const Record& r) {
    return std::visit(
        [](const auto& v) -> std::optional<uint64_t> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, kp::Input> || std::is_same_v<T, kp::Reply> ||
                          std::is_same_v<T, kp::Processed> || std::is_same_v<T, kp::Resize> ||
                          std::is_same_v<T, kp::Signal> || std::is_same_v<T, kp::Close> ||
                          std::is_same_v<T, kp::Park> || std::is_same_v<T, kp::Fetch> ||
                          std::is_same_v<T, kp::Query>) {
                return v.pane;
            } else if constexpr (std::is_same_v<T, kp::Prepare> ||
                                 std::is_same_v<T, kp::FetchPreparation>) {
                return v.key.pane;
            } else {
                return std::nullopt;
            }
        },
        r.value);
}

bool is_keeper_request(const Record& r) {
    return r.get<kp::SpawnBrain>() || r.get<kp::Commit>() || r.get<kp::Handoff>() ||
           r.get<kp::SourceFence>() || r.get<kp::Ready>();
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<outbox::Outbox> outbox, Config config,
                       std::unique_ptr<Upgrades> upgrades)
    : outbox_(std::move(outbox)),
      config_(std::move(config)),
      upgrades_(upgrades ? std::move(upgrades) : no_upgrades(outbox_)) {}

std::optional<std::string> Dispatcher::handle_frame(uint64_t conn, const mux_proto::Frame& frame) {
    if (frame.stream != 0) return fmt::format("a KP frame on stream {}", frame.stream);
    auto record = Record::from_frame(frame);
    if (!record) return record.error().message();
    // A kind this version does not know and may skip.
    if (!*record) return std::nullopt;
    return handle(conn, std::move(**record));
}

std::optional<std::string> Dispatcher::handle(uint64_t conn, Record record) {
    // Stage 2: a pane still starting gets its records after the start.
    if (auto pane = held_pane(record)) {
        std::lock_guard lock(gate_mu_);
        if (auto it = starting_.find(*pane); it != starting_.end()) {
            it->second.push_back(Held{conn, std::move(record)});
            return std::nullopt;
        }
    }
    // Stage 3: requests of the keeper itself.
    if (is_keeper_request(record)) return upgrades_->request(conn, record);
    if (const auto* ping = record.get<kp::Ping>(); ping && upgrades_->take_mark(ping->token)) {
        return std::nullopt;
    }
    // Stage 4, the upgrade gate, then stage 5.
    return upgrades_->pass(conn, record, [&](Record& r) { return carry_out(conn, r); });
}

std::optional<std::string> Dispatcher::carry_out(uint64_t conn, Record& record) {
    const uint8_t kind = record.kind();
    if (record.direction() == kp::Direction::ToBrain) {
        return fmt::format("a brain sent kind {:#04x}, which only a keeper sends", kind);
    }
    if (record.get<kp::Hello>()) return std::string("a second Hello");
    if (auto words = kp::gate_refusal(kind, outbox_->kp(conn).value_or(0))) {
        return std::string(*words);
    }
    if (auto* s = record.get<kp::Spawn>()) {
        spawn(conn, std::move(*s));
    } else if (const auto* p = record.get<kp::Ping>()) {
        outbox_->send_to(conn, kp::Pong{p->token});
    } else if (auto* ps = record.get<kp::ParkSync>()) {
        auto pane = find(ps->pane);
        const bool accepted = pane && pane->core().park(ps->offset, std::move(ps->blob), false);
        outbox_->send_to(conn, kp::Parked{ps->pane, ps->request, accepted});
    } else if (const auto* t = record.get<kp::Track>()) {
        upgrades_->track(conn, t->attempt);
    } else if (const auto* u = record.get<kp::Untrack>()) {
        upgrades_->untrack(conn, u->attempt);
    } else if (record.get<kp::Credit>()) {
        // Output is not paced by credit: a live brain takes everything.
    } else if (auto pane_id = held_pane(record)) {
        on_pane(conn, find(*pane_id), record);
    }
    return std::nullopt;
}

void Dispatcher::on_pane(uint64_t conn, const std::shared_ptr<pane::Pane>& pane, Record& record) {
    const uint64_t id = *held_pane(record);
    // Answers that do not need the pane, and Close, which has its own words.
    if (const auto* q = record.get<kp::Query>()) {
        std::vector<uint64_t> values;
        if (pane) values = q->question == kp::Question::Pids ? pane->pids() : pane->fg_pgid();
        outbox_->send_to(conn, kp::QueryResult{id, q->question, std::move(values)});
        return;
    }
    if (const auto* p = record.get<kp::Prepare>()) {
        outbox_->send_to(conn, pane ? pane->core().prepare(conn, p->key, p->checkpoint, p->compact)
                                    : kp::Prepared{p->key, false});
        return;
    }
    if (const auto* f = record.get<kp::FetchPreparation>()) {
        outbox_->send_to(conn, pane ? pane->core().fetch_preparation(conn, f->key)
                                    : kp::FetchedPreparation{f->key, std::nullopt});
        return;
    }
    if (const auto* c = record.get<kp::Close>()) {
        close(pane, id, c->grace_ms);
        return;
    }
    if (const auto* f = record.get<kp::Fetch>()) {
        if (pane) pane->core().fetch(conn, f->from_offset);
        if (conn != 0 && conn == outbox_->candidate()) {
            if (auto still = find(id)) still->core().hold_for_upgrade(false);
        }
        if (pane) return;
    }
    if (!pane) {
        BRISEL_LOG(base::log::Level::Info, TARGET, "no pane {}; a record for it is dropped", id);
        return;
    }
    if (auto* in = record.get<kp::Input>()) {
        pane->input(in->client, in->input_seq, std::move(in->bytes));
    } else if (auto* r = record.get<kp::Reply>()) {
        pane->reply(r->through, std::move(r->bytes));
    } else if (const auto* pr = record.get<kp::Processed>()) {
        pane->core().processed(pr->through);
    } else if (const auto* rs = record.get<kp::Resize>()) {
        pane->resize(rs->generation, rs->cols, rs->rows);
    } else if (const auto* sg = record.get<kp::Signal>()) {
        pane->signal(sg->sig, sg->target);
    } else if (auto* pk = record.get<kp::Park>()) {
        (void)pane->core().park(pk->offset, std::move(pk->blob), pk->compact);
    }
}

void Dispatcher::close(const std::shared_ptr<pane::Pane>& pane, uint64_t id, uint32_t grace_ms) {
    if (!pane) {
        BRISEL_LOG(base::log::Level::Info, TARGET, "no pane {} to close", id);
        return;
    }
    if (!pane->core().is_finished()) {
        pane->close(grace_ms);
        return;
    }
    {
        std::lock_guard lock(table_mu_);
        if (auto it = table_.find(id); it != table_.end() && it->second == pane) table_.erase(it);
    }
    BRISEL_LOG(base::log::Level::Info, TARGET, "pane {} forgotten", id);
}

// ---- pane start ----

void Dispatcher::not_started(uint64_t pane, uint32_t code, const std::string& message) {
    BRISEL_LOG(base::log::Level::Warn, TARGET, "pane {} not started: {}", pane, message);
    outbox_->send(kp::Exited{pane, kp::ExitStatus{code, kp::ExitStatus::NOT_STARTED}, 0});
}

void Dispatcher::spawn(uint64_t conn, kp::Spawn spawn) {
    const uint64_t id = spawn.pane;
    if (config_.console_refusal) {
        not_started(id, pane::REFUSED, *config_.console_refusal);
        return;
    }
    {
        std::lock_guard lock(gate_mu_);
        bool exists = starting_.count(id) != 0;
        if (!exists) {
            std::lock_guard table(table_mu_);
            exists = table_.count(id) != 0;
        }
        if (exists) {
            BRISEL_LOG(base::log::Level::Warn, TARGET,
                       "pane {} already exists; a second Spawn for it is dropped", id);
            return;
        }
        starting_[id].clear();
    }
    auto self = shared_from_this();
    auto thread = os::thread::NamedThread::start(
        fmt::format("pane {} start", id),
        [self, conn, spawn = std::make_shared<kp::Spawn>(std::move(spawn))] {
            self->run_start(conn, *spawn);
        });
    if (thread) {
        thread->detach();
        return;
    }
    {
        std::lock_guard lock(gate_mu_);
        starting_.erase(id);
    }
    gate_cv_.notify_all();
    const int os_code = thread.error().os_code();
    not_started(id, os_code != 0 ? static_cast<uint32_t>(os_code) : kp::ExitStatus::NO_OS_CODE,
                "cannot start a thread to start it: " + thread.error().message());
}

void Dispatcher::run_start(uint64_t conn, const kp::Spawn& spawn) {
    const uint64_t id = spawn.pane;
    // Whatever happens to the start, the pane leaves the gate: a start that
    // breaks off drops its held records and reports the pane not started.
    struct Reservation {
        Dispatcher* d;
        uint64_t id;
        bool done = false;
        ~Reservation() {
            if (done) return;
            size_t dropped = 0;
            {
                std::lock_guard lock(d->gate_mu_);
                auto it = d->starting_.find(id);
                if (it == d->starting_.end()) return;
                dropped = it->second.size();
                d->starting_.erase(it);
            }
            d->gate_cv_.notify_all();
            BRISEL_LOG(base::log::Level::Warn, TARGET,
                       "pane {}: its start broke off; {} records for it are dropped", id, dropped);
            if (!d->find(id)) d->not_started(id, kp::ExitStatus::NO_OS_CODE, "the start broke off");
        }
    } reservation{this, id};

    auto started = pane::start_pane(spawn, conn, outbox_, config_.start);
    if (!started) {
        size_t dropped = 0;
        {
            std::lock_guard gate(gate_mu_);
            dropped = starting_[id].size();
            starting_.erase(id);
            reservation.done = true;
        }
        gate_cv_.notify_all();
        if (dropped > 0) {
            BRISEL_LOG(base::log::Level::Warn, TARGET,
                       "pane {}: {} records held for it are dropped", id, dropped);
        }
        not_started(id, started.error().code, started.error().message);
        return;
    }
    auto pane = *started;
    BRISEL_LOG(base::log::Level::Info, TARGET, "pane {} started: pid {}", id, pane->pid());
    {
        std::lock_guard gate(gate_mu_);
        std::lock_guard table(table_mu_);
        table_[id] = pane;
    }
    // The pane stays in the start gate until its held records are carried
    // out, so no later record of it overtakes them; they are carried out
    // outside the gate's mutex, since the upgrade's lock comes before it.
    for (;;) {
        std::vector<Held> held;
        {
            std::lock_guard gate(gate_mu_);
            held = std::move(starting_[id]);
            if (held.empty()) {
                starting_.erase(id);
                reservation.done = true;
                break;
            }
        }
        for (auto& h : held) {
            if (auto words = kp::gate_refusal(h.record.kind(), outbox_->kp(h.conn).value_or(0))) {
                BRISEL_LOG(base::log::Level::Warn, TARGET,
                           "pane {}: a record held for its start: {}", id, *words);
                continue;
            }
            (void)upgrades_->pass(h.conn, h.record, [&](Record& r) {
                on_pane(h.conn, pane, r);
                return std::optional<std::string>();
            });
        }
    }
    gate_cv_.notify_all();
}

// ---- the pane table ----

std::shared_ptr<pane::Pane> Dispatcher::find(uint64_t id) {
    std::lock_guard lock(table_mu_);
    auto it = table_.find(id);
    return it == table_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<pane::Pane>> Dispatcher::panes() {
    std::lock_guard lock(table_mu_);
    std::vector<std::shared_ptr<pane::Pane>> out;
    out.reserve(table_.size());
    for (const auto& [id, pane] : table_) out.push_back(pane);
    return out;
}

std::vector<kp::PaneRecord> Dispatcher::pane_records() {
    std::vector<kp::PaneRecord> out;
    for (const auto& pane : panes()) {
        auto s = pane->core().state();
        out.push_back(pane->core().record(s));
    }
    return out;
}

bool Dispatcher::wait_for_starts(base::Millis max) {
    return with_starts_settled(max, [] {});
}

bool Dispatcher::with_starts_settled(base::Millis max, const std::function<void()>& fn) {
    std::unique_lock lock(gate_mu_);
    const bool settled = gate_cv_.wait_for(lock, max, [&] { return starting_.empty(); });
    fn();
    return settled;
}

// ---- the record loop ----

std::optional<std::string> run_record_loop(Dispatcher& keeper, uint64_t conn,
                                           base::ByteSource& source) {
    std::optional<std::string> reason;
    std::optional<base::MonoTime> dropping_since;
    for (;;) {
        auto frame = mux_proto::read_frame(source, MAX_FRAME);
        if (!frame) {
            reason = frame.error().message();
            break;
        }
        if (!*frame) break;
        if (keeper.outbox().holds(conn)) {
            reason = keeper.handle_frame(conn, **frame);
            if (reason) break;
            continue;
        }
        // A brain no longer attached: a superseded one may go on sending for
        // a while (its frames are dropped); any other is cut off.
        const auto now = keeper.clock().now();
        if (!dropping_since) {
            if (!keeper.upgrades().superseded(conn)) {
                reason = fmt::format("brain {} was cut off", conn);
                break;
            }
            dropping_since = now;
            BRISEL_LOG(base::log::Level::Info, TARGET,
                       "brain {} was superseded; what it still sends is dropped", conn);
        }
        if (now - *dropping_since >= SUPERSEDED_GRACE) {
            reason = fmt::format("brain {} was superseded and still sends {} s on", conn,
                                 SUPERSEDED_GRACE.count() / 1000);
            break;
        }
    }
    keeper.outbox().detach(conn);
    BRISEL_LOG(base::log::Level::Info, TARGET, "brain {} detached", conn);
    keeper.upgrades().ended(conn, reason);
    return reason;
}

}  // namespace brisel_mux::keeper::records
