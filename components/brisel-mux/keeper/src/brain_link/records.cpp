#include "brisel_mux/keeper/brain_link/records.hpp"

#include <array>

#include <fmt/format.h>

#include "base/log.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper::records {
namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view TARGET = "keeper";

using Answer = std::optional<std::string>;

}  // namespace

// What the keeper does with each kind of record once the gate has let it
// through, or (for its own requests) at once.
struct Kinds {
    using Handler = Answer (*)(Dispatcher&, uint64_t conn, Record&);
    // The pane whose start a record waits for.
    using PaneOf = uint64_t (*)(const Record&);

    template <class T>
    static uint64_t pane_field(const Record& r) {
        return r.get<T>()->pane;
    }
    template <class T>
    static uint64_t key_pane(const Record& r) {
        return r.get<T>()->key.pane;
    }

    // The pane, or nothing with a log line.
    static std::shared_ptr<pane::Pane> pane_for(Dispatcher& d, uint64_t id) {
        auto pane = d.find(id);
        if (!pane) {
            BRISEL_LOG(base::log::Level::Info, TARGET, "no pane {}; a record for it is dropped",
                       id);
        }
        return pane;
    }

    static Answer second_hello(Dispatcher&, uint64_t, Record&) {
        return std::string("a second Hello");
    }
    static Answer keeper_only(Dispatcher&, uint64_t, Record& r) {
        return fmt::format("a brain sent kind {:#04x}, which only a keeper sends", r.kind());
    }
    static Answer request(Dispatcher& d, uint64_t conn, Record& r) {
        return d.upgrades_->request(conn, r);
    }
    static Answer spawn(Dispatcher& d, uint64_t conn, Record& r) {
        d.spawn(conn, std::move(*r.get<kp::Spawn>()));
        return {};
    }
    static Answer input(Dispatcher& d, uint64_t, Record& r) {
        auto& in = *r.get<kp::Input>();
        if (auto pane = pane_for(d, in.pane)) {
            pane->input(in.client, in.input_seq, std::move(in.bytes));
        }
        return {};
    }
    static Answer reply(Dispatcher& d, uint64_t, Record& r) {
        auto& reply = *r.get<kp::Reply>();
        if (auto pane = pane_for(d, reply.pane)) pane->reply(reply.through, std::move(reply.bytes));
        return {};
    }
    static Answer processed(Dispatcher& d, uint64_t, Record& r) {
        const auto& p = *r.get<kp::Processed>();
        if (auto pane = pane_for(d, p.pane)) pane->core().processed(p.through);
        return {};
    }
    static Answer resize(Dispatcher& d, uint64_t, Record& r) {
        const auto& rs = *r.get<kp::Resize>();
        if (auto pane = pane_for(d, rs.pane)) pane->resize(rs.generation, rs.cols, rs.rows);
        return {};
    }
    static Answer signal(Dispatcher& d, uint64_t, Record& r) {
        const auto& sg = *r.get<kp::Signal>();
        if (auto pane = pane_for(d, sg.pane)) pane->signal(sg.sig, sg.target);
        return {};
    }
    static Answer close(Dispatcher& d, uint64_t, Record& r) {
        const auto& c = *r.get<kp::Close>();
        d.close(c.pane, c.grace_ms);
        return {};
    }
    static Answer park(Dispatcher& d, uint64_t, Record& r) {
        auto& pk = *r.get<kp::Park>();
        if (auto pane = pane_for(d, pk.pane)) {
            (void)pane->core().park(pk.offset, std::move(pk.blob), pk.compact);
        }
        return {};
    }
    static Answer fetch(Dispatcher& d, uint64_t conn, Record& r) {
        const auto& f = *r.get<kp::Fetch>();
        auto pane = d.find(f.pane);
        if (pane) pane->core().fetch(conn, f.from_offset);
        // The candidate has caught up on this pane: its upgrade hold ends,
        // whatever became of the pane meanwhile.
        if (conn != 0 && conn == d.outbox_->candidate()) {
            if (auto still = d.find(f.pane)) still->core().hold_for_upgrade(false);
        }
        if (!pane) (void)pane_for(d, f.pane);
        return {};
    }
    static Answer query(Dispatcher& d, uint64_t conn, Record& r) {
        const auto& q = *r.get<kp::Query>();
        std::vector<uint64_t> values;
        if (auto pane = d.find(q.pane)) {
            values = q.question == kp::Question::Pids ? pane->pids() : pane->fg_pgid();
        }
        d.outbox_->send_to(conn, kp::QueryResult{q.pane, q.question, std::move(values)});
        return {};
    }
    static Answer nothing(Dispatcher&, uint64_t, Record&) {
        // Credit: output is not paced by credit; a live brain takes
        // everything.
        return {};
    }
    static Answer pong(Dispatcher& d, uint64_t conn, Record& r) {
        d.outbox_->send_to(conn, kp::Pong{r.get<kp::Ping>()->token});
        return {};
    }
    static Answer park_sync(Dispatcher& d, uint64_t conn, Record& r) {
        auto& ps = *r.get<kp::ParkSync>();
        auto pane = d.find(ps.pane);
        const bool accepted = pane && pane->core().park(ps.offset, std::move(ps.blob), false);
        d.outbox_->send_to(conn, kp::Parked{ps.pane, ps.request, accepted});
        return {};
    }
    static Answer prepare(Dispatcher& d, uint64_t conn, Record& r) {
        const auto& p = *r.get<kp::Prepare>();
        auto pane = d.find(p.key.pane);
        d.outbox_->send_to(conn, pane ? pane->core().prepare(conn, p.key, p.checkpoint, p.compact)
                                      : kp::Prepared{p.key, false});
        return {};
    }
    static Answer fetch_preparation(Dispatcher& d, uint64_t conn, Record& r) {
        const auto& f = *r.get<kp::FetchPreparation>();
        auto pane = d.find(f.key.pane);
        d.outbox_->send_to(conn, pane ? pane->core().fetch_preparation(conn, f.key)
                                      : kp::FetchedPreparation{f.key, std::nullopt});
        return {};
    }
    static Answer track(Dispatcher& d, uint64_t conn, Record& r) {
        d.upgrades_->track(conn, r.get<kp::Track>()->attempt);
        return {};
    }
    static Answer untrack(Dispatcher& d, uint64_t conn, Record& r) {
        d.upgrades_->untrack(conn, r.get<kp::Untrack>()->attempt);
        return {};
    }
};

namespace {

using namespace sender;

struct Row {
    uint8_t kind;
    // The pane whose start the record waits for; none: it never waits.
    Kinds::PaneOf waits;
    uint8_t senders;
    // One of the keeper's own requests: handled at once, never held or
    // gated.
    bool request;
    Kinds::Handler handler;
};

// Every kind a brain sends, in kind order.
constexpr std::array<Row, 23> ROWS{{
    {kp::Hello::KIND, nullptr, NOBODY, false, &Kinds::second_hello},
    {kp::Spawn::KIND, nullptr, LIVE, false, &Kinds::spawn},
    {kp::Input::KIND, &Kinds::pane_field<kp::Input>, LIVE, false, &Kinds::input},
    {kp::Reply::KIND, &Kinds::pane_field<kp::Reply>, LIVE | CANDIDATE_STAGED, false, &Kinds::reply},
    {kp::Processed::KIND, &Kinds::pane_field<kp::Processed>, LIVE | CANDIDATE_STAGED, false,
     &Kinds::processed},
    {kp::Resize::KIND, &Kinds::pane_field<kp::Resize>, LIVE, false, &Kinds::resize},
    {kp::Signal::KIND, &Kinds::pane_field<kp::Signal>, LIVE, false, &Kinds::signal},
    {kp::Close::KIND, &Kinds::pane_field<kp::Close>, LIVE, false, &Kinds::close},
    {kp::Park::KIND, &Kinds::pane_field<kp::Park>, LIVE, false, &Kinds::park},
    {kp::Fetch::KIND, &Kinds::pane_field<kp::Fetch>, LIVE | CANDIDATE, false, &Kinds::fetch},
    {kp::Query::KIND, &Kinds::pane_field<kp::Query>, LIVE | CANDIDATE, false, &Kinds::query},
    {kp::Credit::KIND, nullptr, LIVE | CANDIDATE, false, &Kinds::nothing},
    {kp::SpawnBrain::KIND, nullptr, LIVE, true, &Kinds::request},
    {kp::Commit::KIND, nullptr, CANDIDATE, true, &Kinds::request},
    {kp::Handoff::KIND, nullptr, LIVE, true, &Kinds::request},
    {kp::Ping::KIND, nullptr, LIVE | CANDIDATE, false, &Kinds::pong},
    {kp::ParkSync::KIND, nullptr, LIVE, false, &Kinds::park_sync},
    {kp::SourceFence::KIND, nullptr, ASKER, true, &Kinds::request},
    {kp::Ready::KIND, nullptr, CANDIDATE, true, &Kinds::request},
    {kp::Prepare::KIND, &Kinds::key_pane<kp::Prepare>, LIVE, false, &Kinds::prepare},
    {kp::FetchPreparation::KIND, &Kinds::key_pane<kp::FetchPreparation>, LIVE | CANDIDATE, false,
     &Kinds::fetch_preparation},
    {kp::Track::KIND, nullptr, LIVE, false, &Kinds::track},
    {kp::Untrack::KIND, nullptr, LIVE, false, &Kinds::untrack},
}};

// Every kind only a keeper sends.
constexpr Row KEEPER_ONLY{0, nullptr, NOBODY, false, &Kinds::keeper_only};

constexpr bool in_kind_order() {
    for (size_t i = 0; i < ROWS.size(); ++i) {
        if (ROWS[i].kind != i + 1) return false;
    }
    return true;
}
static_assert(in_kind_order(), "the row of kind k is ROWS[k - 1]");

// The row of a kind the codec knows.
const Row& row_of(uint8_t kind) {
    return kind >= 1 && kind <= ROWS.size() ? ROWS[kind - 1] : KEEPER_ONLY;
}

}  // namespace

uint8_t senders(uint8_t kind) {
    return row_of(kind).senders;
}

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
    if (start_hold(conn, record)) return std::nullopt;
    // The keeper's own requests, and the hand-off's mark, are taken at once.
    const Row& row = row_of(record.kind());
    if (row.request) return row.handler(*this, conn, record);
    if (const auto* ping = record.get<kp::Ping>(); ping && upgrades_->take_mark(ping->token)) {
        return std::nullopt;
    }
    return upgrade_gate(conn, record);
}

std::optional<std::string> Dispatcher::carry_out_held(uint64_t conn, Record record) {
    if (start_hold(conn, record)) return std::nullopt;
    return carry_out(conn, record);
}

bool Dispatcher::start_hold(uint64_t conn, Record& record) {
    const Row& row = row_of(record.kind());
    if (row.waits == nullptr) return false;
    const uint64_t pane = row.waits(record);
    std::lock_guard lock(gate_mu_);
    auto it = starting_.find(pane);
    if (it == starting_.end()) return false;
    it->second.push_back(Held{conn, std::move(record)});
    return true;
}

std::optional<std::string> Dispatcher::upgrade_gate(uint64_t conn, Record& record) {
    return upgrades_->pass(conn, record, [&](Record& r) { return carry_out(conn, r); });
}

std::optional<std::string> Dispatcher::carry_out(uint64_t conn, Record& record) {
    const Row& row = row_of(record.kind());
    // A kind no brain may send ends the connection before anything else is
    // looked at.
    if (row.senders == NOBODY) return row.handler(*this, conn, record);
    if (auto words = kp::gate_refusal(record.kind(), outbox_->kp(conn).value_or(0))) {
        return std::string(*words);
    }
    if (row.request) {
        // Requests are taken as they arrive and never held, so none should
        // come back from a hold.
        BRISEL_LOG(base::log::Level::Warn, TARGET,
                   "brain {}: a held {} is dropped; the keeper takes it only as it arrives", conn,
                   record.name());
        return std::nullopt;
    }
    return row.handler(*this, conn, record);
}

void Dispatcher::close(uint64_t id, uint32_t grace_ms) {
    auto pane = find(id);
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
        // Held at the start hold, they go on at the gate as a record that
        // arrives now would.
        for (auto& h : held) {
            if (auto error = upgrade_gate(h.conn, h.record)) {
                BRISEL_LOG(base::log::Level::Warn, TARGET,
                           "pane {}: a record held for its start: {}", id, *error);
            }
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
