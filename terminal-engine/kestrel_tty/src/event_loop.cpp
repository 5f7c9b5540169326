#include "kestrel_terminal/event_loop.hpp"

namespace kestrel_terminal::event_loop {

std::span<const uint8_t> Bytes::data() const {
    if (auto* owned = std::get_if<std::vector<uint8_t>>(&data_)) return *owned;
    return std::get<std::span<const uint8_t>>(data_);
}

EventLoopSendError EventLoopSendError::notify(base::Error error) {
    return EventLoopSendError(std::move(error));
}

EventLoopSendError EventLoopSendError::closed(LoopMessage message) {
    return EventLoopSendError(std::move(message));
}

std::string EventLoopSendError::to_string() const {
    if (const auto* error = notify_error()) return error->message();
    return "sending on a closed channel";
}

base::Result<void, EventLoopSendError> EventLoopSender::send(LoopMessage message) {
    auto sent = sender_.send(std::move(message));
    if (!sent) {
        return base::fail_with(EventLoopSendError::closed(std::move(sent.error())));
    }
    if (auto woken = poller_->wake(); !woken) {
        return base::fail_with(EventLoopSendError::notify(woken.error()));
    }
    return {};
}

void Notifier::on_resize(const tty::PtySize& size) {
    (void)sender_.send(size);
}

}  // namespace kestrel_terminal::event_loop
