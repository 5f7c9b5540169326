// A pane actor's mailbox: an unbounded queue of messages from many threads
// to the one actor thread, with a running count of the output cost that
// waits in it.
//
// Sending never blocks. The cost of a `NewEntry` (64 bytes plus its data's
// allocated capacity; 64 for a mark; every other message 0) is added when
// it is sent and taken back when the actor receives it, or when it is
// released unread because the actor has gone, so `queued` always tells what
// the actor still has to take. The output intake reads it to notice an actor
// that has fallen behind without touching the actor.
//
// Thread-safe: senders are copied to every thread that tells the actor;
// there is one receiver, held by the actor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "brisel_mux/serve/tape.hpp"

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

using ActorMsg = std::variant<NewEntry, SnapshotWanted, WatchersPresent>;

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

private:
    ActorMsg take(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<detail::MailState> state_;
};

std::pair<MailSender, MailReceiver> make_mailbox();

}  // namespace brisel_mux::serve::pane
