// The brain's event channel: pane and session events on their way to the
// session clock, which hands them to the subscribed clients.
//
// Many threads send; the one receiver is the session clock's. Sending never
// blocks. The channel closes when the brain closes it (the brain is going)
// or every sender has gone; the receiver then gets what is left and, after
// that, nothing, so the clock can end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace brisel_mux::serve::control {

struct ControlEvent {
    std::string kind;
    base::json::Json data;
};

namespace detail {
struct EventState {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<ControlEvent> queue;
    size_t senders = 0;
    bool closed = false;
};
}  // namespace detail

class EventSender {
public:
    EventSender() = default;
    explicit EventSender(std::shared_ptr<detail::EventState> state);
    EventSender(const EventSender& other);
    EventSender& operator=(const EventSender& other);
    EventSender(EventSender&& other) noexcept = default;
    EventSender& operator=(EventSender&& other) noexcept;
    ~EventSender();

    // Queues the event; dropped once the channel is closed.
    void send(ControlEvent event) const;
    // Closes the channel for every sender and wakes the receiver.
    void close() const;

private:
    void release();
    std::shared_ptr<detail::EventState> state_;
};

class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<detail::EventState> state) : state_(std::move(state)) {}
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&&) = delete;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    // Closes the channel: later events are dropped, not kept for nobody.
    ~EventReceiver();

    // Every queued event, waiting up to `limit` for one: empty when the time
    // ran out; none once the channel is closed and empty.
    std::optional<std::vector<ControlEvent>> recv_for(std::chrono::milliseconds limit);

private:
    std::shared_ptr<detail::EventState> state_;
};

std::pair<EventSender, EventReceiver> make_event_channel();

}  // namespace brisel_mux::serve::control
