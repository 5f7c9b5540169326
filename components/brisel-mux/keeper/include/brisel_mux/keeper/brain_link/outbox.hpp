// The outbox: every record the keeper sends to a brain goes through it.
//
// It holds the sending ends of at most two brain connections, the live brain
// and one upgrade candidate, routes a record to a connection by its id (0
// names none), keeps each connection's queue bounded by weight, cuts off a
// brain whose queue passes the limit or whose writer has gone, and moves the
// candidate into the live place when an upgrade commits.
//
// Lock order: the outbox's mutex is the last lock the keeper takes; a pane
// core's lock may be held while sending, and no outbox operation takes one.
// The live and candidate ids are also kept in atomics, so hot paths can ask
// which brains are current without the mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "brisel_mux/keeper/brain_link/channel.hpp"
#include "mux_proto/kp.hpp"
#include "os/pipe.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper::outbox {

using mux_proto::kp::Record;
using os::pipe::PipeConn;

// Weight a brain's queue may hold before the brain counts as not reading.
inline constexpr uint64_t QUEUE_LIMIT = 67108864;  // 64 MiB
// A brain's writer gathers queued records into one write up to this size.
inline constexpr size_t WRITE_GATHER = 262143;

inline constexpr std::string_view CANDIDATE_GONE =
    "the candidate disconnected before ownership committed";

// What a record costs in a brain's queue: its large parts plus a fixed cost,
// so a flood of small records counts too.
uint64_t weight(const Record& record);

// A queued record with the weight it was counted with; the writer takes off
// exactly that weight.
struct Queued {
    Record record;
    uint64_t weight = 0;
};

// The outbox's hold on one attached brain connection.
struct Slot {
    Sender<Queued> sender;
    std::shared_ptr<std::atomic<uint64_t>> queued;  // weight in the queue
    // Cancelling it is cutting the brain off: its reader and writer return.
    std::shared_ptr<PipeConn> conn;
    uint64_t id = 0;
    uint16_t kp = 0;  // the agreed protocol version
};

// A new slot for connection `id` and the receiving end its writer drains.
std::pair<Slot, Receiver<Queued>> make_slot(uint64_t id, uint16_t kp,
                                            std::shared_ptr<PipeConn> conn);

class Outbox {
public:
    explicit Outbox(uint64_t queue_limit = QUEUE_LIMIT) : limit_(queue_limit) {}
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Fills the live place when it is empty; otherwise gives the slot back
    // untouched and changes nothing.
    std::optional<Slot> attach(Slot slot);
    // The same for the candidate place.
    std::optional<Slot> attach_candidate(Slot slot);
    // Drops the slot of `id` from whichever places hold it; its queue's
    // sending end goes with it.
    void detach(uint64_t id);
    // Moves the candidate `id` into the live place and gives back the slot
    // it replaces (possibly none). Fails with CANDIDATE_GONE, changing
    // nothing, when the candidate place does not hold `id`. Until
    // `finish_promotion` the id stays the candidate id too.
    base::Result<std::optional<Slot>> promote_candidate(uint64_t id);
    // Clears the candidate id if it is still `id`.
    void finish_promotion(uint64_t id);

    uint64_t current() const { return live_id_.load(); }
    uint64_t candidate() const { return candidate_id_.load(); }
    bool attached() const { return current() != 0; }
    bool holds(uint64_t id) const { return id != 0 && (id == current() || id == candidate()); }

    std::optional<uint16_t> kp(uint64_t id) const;
    std::optional<uint64_t> queued_for(uint64_t id) const;
    std::shared_ptr<PipeConn> live_conn() const;
    // The process at the other end of the live brain's connection; nothing
    // without a live brain or when the system cannot tell.
    std::optional<uint32_t> live_client_pid() const;

    // Sends to the live brain; dropped without one.
    void send(Record record) { send_to(current(), std::move(record)); }
    // Queues `record` for connection `id`. A record for an id the outbox
    // does not hold is dropped without a word. A brain whose queued weight
    // passes the limit, or whose writer has gone, is cut off: logged, its
    // I/O cancelled, its slot dropped.
    void send_to(uint64_t id, Record record);

private:
    std::optional<Slot> fill(std::optional<Slot>& place, std::atomic<uint64_t>& id, Slot slot);
    Slot* find(uint64_t id);
    const Slot* find(uint64_t id) const;
    void cut_off(std::optional<Slot>& place, uint64_t total);
    void clear_ids(uint64_t id);

    const uint64_t limit_;
    mutable std::mutex mu_;
    std::optional<Slot> live_;
    std::optional<Slot> candidate_;
    std::atomic<uint64_t> live_id_{0};
    std::atomic<uint64_t> candidate_id_{0};
};

// Starts the writer of brain `number`, "brain N writer": it writes the
// Welcome, then every record queued for the brain, gathering what is already
// queued into one write. When a write fails, or the queue has ended, it cuts
// the connection off so the brain's record loop ends too.
base::Result<os::thread::NamedThread> start_writer(uint64_t number, Record welcome,
                                                   Receiver<Queued> records,
                                                   std::shared_ptr<std::atomic<uint64_t>> queued,
                                                   std::shared_ptr<PipeConn> conn);

}  // namespace brisel_mux::keeper::outbox
