#include "brisel_mux/serve/control/events.hpp"

namespace brisel_mux::serve::control {

EventSender::EventSender(std::shared_ptr<detail::EventState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mu);
    ++state_->senders;
}

EventSender::EventSender(const EventSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    ++state_->senders;
}

EventSender& EventSender::operator=(const EventSender& other) {
    if (this != &other) *this = EventSender(other);
    return *this;
}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

EventSender::~EventSender() {
    release();
}

void EventSender::release() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        if (--state_->senders == 0) state_->closed = true;
    }
    state_->cv.notify_all();
    state_.reset();
}

void EventSender::send(ControlEvent event) const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        if (state_->closed) return;
        state_->queue.push_back(std::move(event));
    }
    state_->cv.notify_one();
}

void EventSender::close() const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        state_->closed = true;
    }
    state_->cv.notify_all();
}

EventReceiver::~EventReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->queue.clear();
}

std::optional<std::vector<ControlEvent>> EventReceiver::recv_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, limit, [&] { return state_->closed || !state_->queue.empty(); });
    if (state_->queue.empty()) {
        if (state_->closed) return std::nullopt;
        return std::vector<ControlEvent>{};
    }
    std::vector<ControlEvent> out(std::make_move_iterator(state_->queue.begin()),
                                  std::make_move_iterator(state_->queue.end()));
    state_->queue.clear();
    return out;
}

std::pair<EventSender, EventReceiver> make_event_channel() {
    auto state = std::make_shared<detail::EventState>();
    return {EventSender(state), EventReceiver(state)};
}

}  // namespace brisel_mux::serve::control
