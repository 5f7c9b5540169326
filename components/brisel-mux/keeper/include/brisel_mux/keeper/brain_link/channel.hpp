// A first-in first-out queue between threads: any number of sending ends,
// one receiving end, and each side can tell when the other has gone.
//
// The keeper queues records for a brain's writer thread and jobs for a
// pane's writer thread through it. A send fails once the receiving end is
// gone (the writer ended); the receiver sees the end once every sending end
// is gone and the queue is empty. Unbounded: callers that must bound it
// count what they queue themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brisel_mux::keeper {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace channel_detail {

template <class T>
struct Shared {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<T> items;
    size_t senders = 1;
    bool receiver_gone = false;
};

}  // namespace channel_detail

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) {
        if (s_) {
            std::lock_guard lock(s_->mu);
            ++s_->senders;
        }
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues `item`; gives it back when the receiving end is gone.
    std::optional<T> send(T item) {
        if (!s_) return item;
        {
            std::lock_guard lock(s_->mu);
            if (s_->receiver_gone) return item;
            s_->items.push_back(std::move(item));
        }
        s_->ready.notify_one();
        return std::nullopt;
    }

    // Drops this sending end now.
    void reset() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lock(s_->mu);
            last = --s_->senders == 0;
        }
        if (last) s_->ready.notify_all();
        s_.reset();
    }

    explicit operator bool() const { return s_ != nullptr; }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    ~Receiver() { close(); }

    // The next item; waits for one. Nothing once every sending end is gone
    // and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock lock(s_->mu);
        s_->ready.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
        return pop(lock);
    }

    // The next item, waiting at most `max` for one. Nothing after the wait,
    // or at once when every sending end is gone and the queue is empty.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> max) {
        std::unique_lock lock(s_->mu);
        s_->ready.wait_for(lock, max, [&] { return !s_->items.empty() || s_->senders == 0; });
        return pop(lock);
    }

    // True once every sending end is gone and nothing is left to receive.
    bool ended() {
        std::lock_guard lock(s_->mu);
        return s_->senders == 0 && s_->items.empty();
    }

    // The next item if one is queued; never waits.
    std::optional<T> try_recv() {
        std::unique_lock lock(s_->mu);
        return pop(lock);
    }

    // Ends the receiving side: later sends fail and queued items are dropped.
    void close() {
        if (!s_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(s_->mu);
            s_->receiver_gone = true;
            dropped.swap(s_->items);
        }
        s_.reset();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (s_->items.empty()) return std::nullopt;
        T item = std::move(s_->items.front());
        s_->items.pop_front();
        return item;
    }
    std::shared_ptr<channel_detail::Shared<T>> s_;
};

}  // namespace brisel_mux::keeper
