// A pane actor's mailbox: an unbounded queue of messages from many threads
// to the one actor thread, with a running count of the output cost that
// waits in it.
//
// Sending never blocks. The cost of a `NewEntry` (64 bytes plus its data's
// allocated capacity; 64 for a mark; every other message 0) is added when
// it is sent and taken back when the actor receives it, or when it is
// released unread because the actor has gone, so `queued` always tells what
// the actor still has to take. The output intake reads it to notice an actor
// that has fallen behind without touching the actor. A mailbox made with the
// brain's `Backlog` adds and takes the same cost there, so the brain sees
// what waits in all its mailboxes together.
//
// Thread-safe: senders are copied to every thread that tells the actor;
// there is one receiver, held by the actor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "brisel_mux/serve/pane/backlog.hpp"
#include "brisel_mux/serve/pane/look.hpp"
#include "brisel_mux/serve/tape.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::pane {

// A new tape entry for the terminal.
struct NewEntry {
    tape::EntryRef entry;
};
// A watcher needs a snapshot of the terminal.
struct SnapshotWanted {
    uint64_t conn_id = 0;
    uint32_t stream_id = 0;
    uint32_t history = 0;  // scrollback rows asked for
};
// A watcher that is not paused is present (the actor asked to be told).
struct WatchersPresent {};
// The keeper's parked checkpoint and the start of its ring, from which the
// actor installs a terminal when it has none.
struct Rebuild {
    base::Bytes checkpoint;
    uint64_t offset = 0;      // where the checkpoint stands
    uint64_t ring_start = 0;  // the first offset the keeper's ring still holds
    uint16_t cols = 0;
    uint16_t rows = 0;
};
// A client's cell size in pixels.
struct CellSize {
    uint16_t width = 0;
    uint16_t height = 0;
};
// An upgrade's replay of the keeper's ring is over.
struct ReplayDone {};
// End now: answer what waits and leave.
struct Stop {};
// A client touched the pane: start the compaction clock when it is not
// running.
struct Touch {};
// The pane was closed: end once no watcher is left.
struct Close {};
struct SetPalette {
    brisel_vt::term::Palette palette;
};
// Run a look with the terminal now (or once there is one).
struct LookNow {
    Look look;
};
// Run a look once output has been quiet for a moment, or at the deadline.
struct LookSettled {
    base::MonoTime deadline;
    Look look;
};
// Run a look at the deadline.
struct LookAt {
    base::MonoTime deadline;
    Look look;
};
// Call back once a checkpoint as recent as the terminal has been parked.
struct CheckpointAsk {
    std::function<void()> done;
};
// The keeper's answer to a numbered park.
struct ParkAnswer {
    uint64_t request = 0;
    bool taken = false;
};

using ActorMsg =
    std::variant<NewEntry, SnapshotWanted, WatchersPresent, Rebuild, CellSize, ReplayDone, Stop,
                 Touch, Close, SetPalette, LookNow, LookSettled, LookAt, CheckpointAsk, ParkAnswer>;

// What a message adds to the mailbox's waiting cost.
int64_t message_cost(const ActorMsg& msg);

namespace detail {
struct MailState {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<ActorMsg> queue;
    size_t senders = 0;
    bool receiver_gone = false;
    std::atomic<int64_t> queued{0};
    std::shared_ptr<Backlog> backlog;  // may be null

    void add(int64_t cost);
    void take(int64_t cost);
};
}  // namespace detail

class MailSender {
public:
    MailSender() = default;
    explicit MailSender(std::shared_ptr<detail::MailState> state);
    MailSender(const MailSender& other);
    MailSender& operator=(const MailSender& other);
    MailSender(MailSender&& other) noexcept;
    MailSender& operator=(MailSender&& other) noexcept;
    ~MailSender();

    // Queues the message. When the actor has gone the message is released
    // and its cost taken back; the caller is not told.
    void send(ActorMsg msg) const;

    // The cost of messages sent and not yet taken.
    int64_t queued() const;

private:
    void release();
    std::shared_ptr<detail::MailState> state_;
};

class MailReceiver {
public:
    explicit MailReceiver(std::shared_ptr<detail::MailState> state) : state_(std::move(state)) {}
    MailReceiver(MailReceiver&&) noexcept = default;
    MailReceiver& operator=(MailReceiver&&) = delete;
    MailReceiver(const MailReceiver&) = delete;
    MailReceiver& operator=(const MailReceiver&) = delete;
    // Releases what is still queued (its cost with it); later sends are
    // swallowed.
    ~MailReceiver();

    // The next message, waiting for one; none once every sender has gone
    // and the queue is empty.
    std::optional<ActorMsg> recv();
    // The next message if one is queued.
    std::optional<ActorMsg> try_recv();
    // The next message, waiting for one until `deadline` on the steady
    // clock (for ever without one); none when the deadline passed or every
    // sender has gone with the queue empty, which `senders_gone` tells apart.
    std::optional<ActorMsg> recv_until(
        std::optional<std::chrono::steady_clock::time_point> deadline);
    // True once every sender has gone and nothing is left to take; it stays
    // true, since only a sender makes senders.
    bool senders_gone() const;

private:
    ActorMsg take(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<detail::MailState> state_;
};

// A new mailbox; with a backlog, its waiting cost is counted there too.
std::pair<MailSender, MailReceiver> make_mailbox(std::shared_ptr<Backlog> backlog = nullptr);

}  // namespace brisel_mux::serve::pane
