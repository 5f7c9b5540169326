#include "brisel_vt/listener.hpp"

#include <type_traits>
#include <utility>

namespace brisel_vt::listener {

namespace ev = kestrel_terminal::event;

bool is_kept(const Event& event) {
    return std::visit(
        [](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            return std::is_same_v<T, ev::Title> || std::is_same_v<T, ev::ResetTitle> ||
                   std::is_same_v<T, ev::ClipboardStore> || std::is_same_v<T, ev::ClipboardLoad> ||
                   std::is_same_v<T, ev::ColorRequest> || std::is_same_v<T, ev::PtyWrite> ||
                   std::is_same_v<T, ev::TextAreaSizeRequest> || std::is_same_v<T, ev::Bell>;
        },
        event);
}

std::vector<Event> ListenerShared::take_events() {
    std::vector<Event> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(events_);
    }
    return taken;
}

void ListenerShared::set_muted(bool muted) {
    std::lock_guard lock(mutex_);
    muted_ = muted;
}

bool ListenerShared::muted() const {
    std::lock_guard lock(mutex_);
    return muted_;
}

void Listener::send_event(Event event) {
    if (!is_kept(event)) return;
    // A dropped event is destroyed when this call returns, after the lock is
    // released: destroying a request's reply maker may run arbitrary code.
    std::lock_guard lock(shared_->mutex_);
    if (shared_->muted_) return;
    shared_->events_.push_back(std::move(event));
}

}  // namespace brisel_vt::listener
