#include "brisel_mux/keeper/brain_link/outbox.hpp"

#include <limits>

#include "base/log.hpp"

namespace brisel_mux::keeper::outbox {
namespace kp = mux_proto::kp;

namespace {

constexpr uint64_t add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}
constexpr uint64_t mul(uint64_t a, uint64_t b) {
    return b != 0 && a > std::numeric_limits<uint64_t>::max() / b
               ? std::numeric_limits<uint64_t>::max()
               : a * b;
}

uint64_t transcripts_weight(const std::vector<kp::SourceTranscript>& ts) {
    uint64_t w = 64;
    for (const auto& t : ts) w = add(w, add(256, mul(16, t.sync_expired.size())));
    return w;
}

struct Weigh {
    uint64_t operator()(const kp::Output& r) const { return add(64, r.bytes.size()); }
    uint64_t operator()(const kp::Checkpoint& r) const { return add(64, r.blob.size()); }
    uint64_t operator()(const kp::QueryResult& r) const { return add(64, mul(8, r.values.size())); }
    uint64_t operator()(const kp::Welcome& r) const { return add(64, mul(128, r.panes.size())); }
    uint64_t operator()(const kp::Prepare& r) const { return add(320, r.checkpoint.blob.size()); }
    uint64_t operator()(const kp::Prepared&) const { return 192; }
    uint64_t operator()(const kp::FetchPreparation&) const { return 192; }
    uint64_t operator()(const kp::Bound&) const { return 192; }
    uint64_t operator()(const kp::FetchedPreparation& r) const {
        return r.checkpoint ? add(320, r.checkpoint->blob.size()) : 192;
    }
    uint64_t operator()(const kp::SourceFence& r) const {
        return transcripts_weight(r.transcripts);
    }
    uint64_t operator()(const kp::BarrierTranscript& r) const {
        return transcripts_weight(r.transcripts);
    }
    uint64_t operator()(const kp::Ready& r) const { return add(64, mul(256, r.claims.size())); }
    uint64_t operator()(const kp::BarrierCut& r) const {
        uint64_t w = 64;
        for (const auto& p : r.panes) w = add(w, add(256, p.checkpoint.blob.size()));
        return w;
    }
    uint64_t operator()(const kp::BarrierEvent& r) const {
        if (const auto* out = std::get_if<kp::barrier::OutputEvent>(&r.event.value)) {
            return add(128, out->bytes.size());
        }
        return 128;
    }
    template <class Other>
    uint64_t operator()(const Other&) const {
        return 64;
    }
};

}  // namespace

uint64_t weight(const Record& record) {
    return std::visit(Weigh{}, record.value);
}

std::pair<Slot, Receiver<Queued>> make_slot(uint64_t id, uint16_t kp,
                                            std::shared_ptr<PipeConn> conn) {
    auto [tx, rx] = make_channel<Queued>();
    Slot slot{std::move(tx), std::make_shared<std::atomic<uint64_t>>(0), std::move(conn), id, kp};
    return {std::move(slot), std::move(rx)};
}

std::optional<Slot> Outbox::attach(Slot slot) {
    return fill(live_, live_id_, std::move(slot));
}

std::optional<Slot> Outbox::attach_candidate(Slot slot) {
    return fill(candidate_, candidate_id_, std::move(slot));
}

std::optional<Slot> Outbox::fill(std::optional<Slot>& place, std::atomic<uint64_t>& id, Slot slot) {
    std::lock_guard lock(mu_);
    if (place) return slot;
    id.store(slot.id);
    place = std::move(slot);
    return std::nullopt;
}

void Outbox::detach(uint64_t id) {
    std::optional<Slot> dropped_live, dropped_candidate;
    {
        std::lock_guard lock(mu_);
        if (live_ && live_->id == id) dropped_live = std::exchange(live_, std::nullopt);
        if (candidate_ && candidate_->id == id) {
            dropped_candidate = std::exchange(candidate_, std::nullopt);
        }
        if (id != 0) clear_ids(id);
    }
}

base::Result<std::optional<Slot>> Outbox::promote_candidate(uint64_t id) {
    std::lock_guard lock(mu_);
    if (!candidate_ || candidate_->id != id) {
        return base::fail(base::Error::other(std::string(CANDIDATE_GONE)));
    }
    std::optional<Slot> previous = std::exchange(live_, std::exchange(candidate_, std::nullopt));
    live_id_.store(id);
    return previous;
}

void Outbox::finish_promotion(uint64_t id) {
    uint64_t expected = id;
    candidate_id_.compare_exchange_strong(expected, 0);
}

std::optional<uint16_t> Outbox::kp(uint64_t id) const {
    std::lock_guard lock(mu_);
    const Slot* s = find(id);
    return s ? std::optional<uint16_t>(s->kp) : std::nullopt;
}

std::optional<uint64_t> Outbox::queued_for(uint64_t id) const {
    std::lock_guard lock(mu_);
    const Slot* s = find(id);
    return s ? std::optional<uint64_t>(s->queued->load()) : std::nullopt;
}

std::shared_ptr<PipeConn> Outbox::live_conn() const {
    std::lock_guard lock(mu_);
    return live_ ? live_->conn : nullptr;
}

std::optional<uint32_t> Outbox::live_client_pid() const {
    auto conn = live_conn();
    if (!conn) return std::nullopt;
    auto pid = conn->peer_pid();
    return pid ? std::optional<uint32_t>(static_cast<uint32_t>(*pid)) : std::nullopt;
}

void Outbox::send_to(uint64_t id, Record record) {
    if (id == 0) return;
    std::lock_guard lock(mu_);
    std::optional<Slot>* place = nullptr;
    if (live_ && live_->id == id) {
        place = &live_;
    } else if (candidate_ && candidate_->id == id) {
        place = &candidate_;
    } else {
        return;
    }
    Slot& slot = **place;
    const uint64_t w = weight(record);
    // Saturating, so that a counter near the top cannot wrap below the limit.
    uint64_t total = slot.queued->load();
    while (!slot.queued->compare_exchange_weak(total, add(total, w))) {
    }
    total = add(total, w);
    if (total > limit_) {
        cut_off(*place, total);
        return;
    }
    if (slot.sender.send(Queued{std::move(record), w})) cut_off(*place, total);
}

Slot* Outbox::find(uint64_t id) {
    if (live_ && live_->id == id) return &*live_;
    if (candidate_ && candidate_->id == id) return &*candidate_;
    return nullptr;
}

const Slot* Outbox::find(uint64_t id) const {
    return const_cast<Outbox*>(this)->find(id);
}

void Outbox::cut_off(std::optional<Slot>& place, uint64_t total) {
    const uint64_t id = place->id;
    BRISEL_LOG(base::log::Level::Warn, "keeper",
               "brain {} is gone or not reading ({} bytes queued); cutting it off", id, total);
    place->conn->cancel();
    place.reset();
    clear_ids(id);
}

void Outbox::clear_ids(uint64_t id) {
    // A promoted brain sits in both ids until the promotion finishes.
    uint64_t expected = id;
    live_id_.compare_exchange_strong(expected, 0);
    expected = id;
    candidate_id_.compare_exchange_strong(expected, 0);
}

namespace {

// Whatever way the writer ends, its brain's connection is cut off so the
// brain's record loop ends too.
struct CutOffOnExit {
    PipeConn& conn;
    ~CutOffOnExit() { conn.cancel(); }
};

void run_writer(const Record& welcome, Receiver<Queued>& records, std::atomic<uint64_t>& queued,
                PipeConn& conn) {
    CutOffOnExit guard{conn};
    base::Bytes buf = welcome.to_frame();
    if (!conn.write_all(buf)) return;
    for (;;) {
        auto next = records.recv();
        if (!next) return;
        buf.clear();
        do {
            queued.fetch_sub(next->weight);
            next->record.append_frame(buf);
        } while (buf.size() <= WRITE_GATHER && (next = records.try_recv()));
        if (!conn.write_all(buf)) return;
    }
}

}  // namespace

base::Result<os::thread::NamedThread> start_writer(uint64_t number, Record welcome,
                                                   Receiver<Queued> records,
                                                   std::shared_ptr<std::atomic<uint64_t>> queued,
                                                   std::shared_ptr<PipeConn> conn) {
    auto rx = std::make_shared<Receiver<Queued>>(std::move(records));
    return os::thread::NamedThread::start(fmt::format("brain {} writer", number),
                                          [welcome = std::move(welcome), rx, queued, conn] {
                                              run_writer(welcome, *rx, *queued, *conn);
                                          });
}

}  // namespace brisel_mux::keeper::outbox
