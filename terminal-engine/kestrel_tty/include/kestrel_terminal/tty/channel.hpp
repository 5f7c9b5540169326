// A first-in-first-out channel between threads, of one of three kinds:
// unbounded (a send never waits), bounded (a send waits for room) and
// rendezvous (a send waits until the receiver has taken its message).
//
// Senders can be copied; there is one receiver. A send fails, and hands its
// message back, once the receiver is gone; a receive reports the channel
// disconnected once it is empty and every sender is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

namespace kestrel_terminal::tty::channel {

// A channel with room for `bound` messages; a bound of 0 makes a
// rendezvous channel. None: unbounded.
struct Kind {
    std::optional<size_t> bound;
    static Kind unbounded() { return {std::nullopt}; }
    static Kind bounded(size_t n) { return {n}; }
    static Kind rendezvous() { return {0}; }
};

struct Empty {};
struct Disconnected {};

namespace detail {

template <class T>
struct Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::pair<uint64_t, T>> queue;  // (ticket, message)
    uint64_t next_ticket = 0;
    uint64_t taken = 0;  // every ticket below this has been received
    size_t senders = 0;
    bool receiver = true;
    Kind kind;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make(Kind kind);

template <class T>
class Sender {
public:
    // Delivers `message`, waiting as the channel's kind asks; hands it back
    // when the receiver is gone, also while waiting.
    tl::expected<void, T> send(T message) {
        auto& s = *shared_;
        std::unique_lock lock(s.mu);
        if (s.kind.bound && *s.kind.bound > 0) {
            s.changed.wait(lock, [&] { return !s.receiver || s.queue.size() < *s.kind.bound; });
        }
        if (!s.receiver) return tl::unexpected<T>(std::move(message));
        uint64_t ticket = s.next_ticket++;
        s.queue.emplace_back(ticket, std::move(message));
        s.changed.notify_all();
        if (s.kind.bound && *s.kind.bound == 0) {
            s.changed.wait(lock, [&] { return !s.receiver || s.taken > ticket; });
            if (s.taken <= ticket) {
                // The receiver left without taking it: take it back.
                for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
                    if (it->first == ticket) {
                        T back = std::move(it->second);
                        s.queue.erase(it);
                        return tl::unexpected<T>(std::move(back));
                    }
                }
            }
        }
        return {};
    }

    Sender(const Sender& other) : shared_(other.shared_) { add(); }
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            shared_ = other.shared_;
            add();
        }
        return *this;
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Sender() { release(); }

private:
    friend std::pair<Sender<T>, Receiver<T>> make<T>(Kind);
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
        add();
    }
    void add() {
        std::lock_guard lock(shared_->mu);
        ++shared_->senders;
    }
    void release() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mu);
            if (--shared_->senders == 0) shared_->changed.notify_all();
        }
        // Last, outside the lock: this may free the channel and its mutex.
        shared_.reset();
    }
    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    using Received = std::variant<T, Empty, Disconnected>;

    // The next message without waiting.
    Received try_recv() {
        std::lock_guard lock(shared_->mu);
        return take();
    }

    // The next message, waiting for one while a sender remains.
    std::variant<T, Disconnected> recv() {
        std::unique_lock lock(shared_->mu);
        shared_->changed.wait(lock, [&] { return !shared_->queue.empty() || !shared_->senders; });
        auto got = take();
        if (auto* value = std::get_if<T>(&got)) return std::move(*value);
        return Disconnected{};
    }

    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Receiver() { close(); }

private:
    friend std::pair<Sender<T>, Receiver<T>> make<T>(Kind);
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    Received take() {
        auto& s = *shared_;
        if (s.queue.empty()) {
            if (s.senders == 0) return Disconnected{};
            return Empty{};
        }
        T value = std::move(s.queue.front().second);
        s.taken = s.queue.front().first + 1;
        s.queue.pop_front();
        s.changed.notify_all();
        return value;
    }
    // Messages still queued are dropped here, with the receiver; a sender
    // waiting on a rendezvous takes its own back first.
    void close() {
        if (!shared_) return;
        std::deque<std::pair<uint64_t, T>> dropped;
        {
            std::lock_guard lock(shared_->mu);
            shared_->receiver = false;
            if (!(shared_->kind.bound && *shared_->kind.bound == 0)) dropped.swap(shared_->queue);
            shared_->changed.notify_all();
        }
        shared_.reset();
    }
    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make(Kind kind) {
    auto shared = std::make_shared<detail::Shared<T>>();
    shared->kind = kind;
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace kestrel_terminal::tty::channel
