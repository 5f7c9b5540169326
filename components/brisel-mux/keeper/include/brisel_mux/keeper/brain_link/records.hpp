// The keeper's handling of the records a brain sends, and each brain
// connection's record loop.
//
// After the greeting, the connection's thread calls `run_record_loop`: it
// reads the brain's frames and hands each one to `Dispatcher::handle_frame`.
// A record then passes, in order: the start hold (a record for a pane whose
// start still runs waits for that start), the keeper's own requests (upgrade
// and hand-off requests, handled at once), the upgrade gate (which may hold,
// freeze, stage or drop it) and its kind's handler, which acts on the panes,
// their cores and the outbox and answers where the record asks for an
// answer. One table in records.cpp gives, for every kind, the pane whose
// start it waits for, who may send it and its handler.
//
// A record held back earlier by the upgrade gate or a hand-off, in this
// keeper or in the keeper before, comes back through `carry_out_held`: past
// the gate that held it, but through the start hold like any other.
//
// The dispatcher owns the pane table and the pane-start gate: the panes the
// keeper holds, and the panes whose start is running with the records that
// arrived for them meanwhile. Locks, in order: the upgrade state's lock (in
// the gate), the start gate's mutex, then the pane table's mutex (held only
// to look up or change the table), then one pane core at a time; the
// outbox's lock last.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "brisel_mux/keeper/brain_link/outbox.hpp"
#include "brisel_mux/keeper/pane/pane.hpp"
#include "brisel_mux/keeper/pane/pane_start.hpp"
#include "mux_proto/frame.hpp"
#include "mux_proto/kp.hpp"

namespace brisel_mux::keeper::records {

using mux_proto::kp::Record;

// The largest frame a brain may send.
inline constexpr size_t MAX_FRAME = mux_proto::mw::MAX_PAYLOAD;
// How long a superseded brain's frames are dropped before its connection
// is ended.
inline constexpr base::Millis SUPERSEDED_GRACE{30000};

// Who may send a kind of record: a set of these bits.
namespace sender {
inline constexpr uint8_t NOBODY = 0;
inline constexpr uint8_t LIVE = 1;       // the live brain
inline constexpr uint8_t CANDIDATE = 2;  // an upgrade's candidate, carried out at once
// The candidate once it has asked to commit, staged until it takes over.
inline constexpr uint8_t CANDIDATE_STAGED = 4;
inline constexpr uint8_t ASKER = 8;  // the brain that asked for the upgrade
}  // namespace sender

// The senders of `kind` (NOBODY for a kind only a keeper sends).
uint8_t senders(uint8_t kind);

// What the upgrade and hand-off machinery decides about a brain's records.
// The keeper without that machinery refuses every upgrade and hand-off
// request and lets every other record through (`no_upgrades`).
class Upgrades {
public:
    virtual ~Upgrades() = default;
    // SpawnBrain, Commit, Handoff, SourceFence and Ready. An error text ends
    // the connection.
    virtual std::optional<std::string> request(uint64_t conn, const Record& record) = 0;
    // True when a Ping with this token is the hand-off's mark and was taken
    // as such (no Pong is sent).
    virtual bool take_mark(uint64_t token) = 0;
    // True when the record goes on to be carried out; false when it was
    // held, staged or dropped (with a log line).
    virtual bool admit(uint64_t conn, Record& record) = 0;
    // Carries a record out.
    using Carry = std::function<std::optional<std::string>(Record&)>;
    // `admit`, then `carry` when the record goes on; gives what `carry`
    // gives. An upgrade that must not change while a record is carried out
    // runs `carry` under its lock.
    virtual std::optional<std::string> pass(uint64_t conn, Record& record, const Carry& carry) {
        return admit(conn, record) ? carry(record) : std::nullopt;
    }
    // Runs `fn` while no record is inside the gate: what `fn` switches in
    // the gate holds for every record after it, and no record that passed
    // the gate before it is still being carried out.
    virtual void exclusive(const std::function<void()>& fn) { fn(); }
    virtual void track(uint64_t conn, uint64_t attempt) = 0;
    virtual void untrack(uint64_t conn, uint64_t attempt) = 0;
    // True when `conn` was superseded by a commit (not a failed candidate).
    virtual bool superseded(uint64_t conn) = 0;
    // The connection of `conn` has ended, for `reason` (none: it closed).
    virtual void ended(uint64_t conn, const std::optional<std::string>& reason) = 0;
};

// The upgrade side of a keeper that has no state folder to start a brain in
// and no configuration to hand on.
std::unique_ptr<Upgrades> no_upgrades(std::shared_ptr<outbox::Outbox> outbox);

struct Config {
    pane::StartContext start;
    // When set, every Spawn fails with these words (no usable console).
    std::optional<std::string> console_refusal;
    base::Clock* clock = &base::SystemClock::instance();
};

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
public:
    Dispatcher(std::shared_ptr<outbox::Outbox> outbox, Config config,
               std::unique_ptr<Upgrades> upgrades = nullptr);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // One frame of brain `conn`, the live brain or the candidate. Nothing
    // when the frame was dealt with (carried out, held or dropped with a log
    // line); otherwise the text that ends the connection.
    std::optional<std::string> handle_frame(uint64_t conn, const mux_proto::Frame& frame);
    // The same for a decoded record.
    std::optional<std::string> handle(uint64_t conn, Record record);
    // Carries out a record held back earlier by the upgrade gate or a
    // hand-off as if brain `conn` had just sent it, past the gate that held
    // it: a record for a pane whose start still runs waits for that start
    // as every record does, so records held in order stay in order. The
    // caller may hold the upgrade state's lock. The error is what would
    // have ended the connection.
    std::optional<std::string> carry_out_held(uint64_t conn, Record record);

    outbox::Outbox& outbox() { return *outbox_; }
    Upgrades& upgrades() { return *upgrades_; }
    base::Clock& clock() { return *config_.clock; }

    // Puts a pane a keeper before this one handed over into the table.
    // False, leaving the table as it was, when it holds that id already.
    bool adopt(std::shared_ptr<pane::Pane> pane) {
        std::lock_guard lock(table_mu_);
        const uint64_t id = pane->id();
        return table_.emplace(id, std::move(pane)).second;
    }

    std::shared_ptr<pane::Pane> find(uint64_t id);
    // Every pane held, in ascending id.
    std::vector<std::shared_ptr<pane::Pane>> panes();
    // Each pane as a Welcome describes it, in ascending id.
    std::vector<mux_proto::kp::PaneRecord> pane_records();
    // Waits until no pane start runs, at most `max`; true when none does.
    bool wait_for_starts(base::Millis max);
    // The same wait, then `fn` while the start gate is held, so no start
    // finishes between the wait and what `fn` reads of the pane table.
    bool with_starts_settled(base::Millis max, const std::function<void()>& fn);

private:
    // The kinds' handlers, in records.cpp.
    friend struct Kinds;

    struct Held {
        uint64_t conn;
        Record record;
    };

    // The start hold: true when the record was appended to its starting
    // pane's list, to go on at the gate once the start has ended.
    bool start_hold(uint64_t conn, Record& record);
    // The upgrade gate, then the kind's handler.
    std::optional<std::string> upgrade_gate(uint64_t conn, Record& record);
    // The kind's handler, for a record the gate let through.
    std::optional<std::string> carry_out(uint64_t conn, Record& record);
    void spawn(uint64_t conn, mux_proto::kp::Spawn spawn);
    void run_start(uint64_t conn, const mux_proto::kp::Spawn& spawn);
    void close(uint64_t id, uint32_t grace_ms);
    void not_started(uint64_t pane, uint32_t code, const std::string& message);

    std::shared_ptr<outbox::Outbox> outbox_;
    Config config_;
    std::unique_ptr<Upgrades> upgrades_;

    std::mutex gate_mu_;
    std::condition_variable gate_cv_;
    std::map<uint64_t, std::vector<Held>> starting_;  // under gate_mu_

    std::mutex table_mu_;
    std::map<uint64_t, std::shared_ptr<pane::Pane>> table_;  // under table_mu_
};

// Reads brain `conn`'s frames from `source` and carries them out until the
// connection ends, then detaches the brain from the outbox. Gives the text
// that ended the connection, or nothing when the brain closed it.
std::optional<std::string> run_record_loop(Dispatcher& keeper, uint64_t conn,
                                           base::ByteSource& source);

}  // namespace brisel_mux::keeper::records
