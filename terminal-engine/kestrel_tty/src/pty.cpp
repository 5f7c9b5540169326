#include "kestrel_terminal/tty/pty.hpp"

namespace kestrel_terminal::tty {

void ChildExitWatcher::register_interest(std::shared_ptr<Poller> poller, PollEvent event,
                                         PollMode mode) {
    std::lock_guard lock(interest_->mu);
    interest_->interest = PollInterest{std::move(poller), event, mode};
}

void ChildExitWatcher::deregister() {
    std::lock_guard lock(interest_->mu);
    interest_->interest.reset();
}

std::optional<ChildEvent> ChildExitWatcher::next_event() {
    if (reported_) return ChildEvent::exit(std::nullopt);
    auto got = events_.try_recv();
    if (auto* event = std::get_if<ChildEvent>(&got)) {
        reported_ = true;
        return *event;
    }
    if (std::holds_alternative<channel::Empty>(got)) return std::nullopt;
    return ChildEvent::exit(std::nullopt);
}

ChildExitWatcher& ChildExitWatcher::operator=(ChildExitWatcher&& other) noexcept {
    if (this != &other) {
        stop();
        events_ = std::move(other.events_);
        interest_ = std::move(other.interest_);
        context_ = std::move(other.context_);
        pid_ = other.pid_;
        reported_ = other.reported_;
    }
    return *this;
}

ChildExitWatcher::~ChildExitWatcher() {
    stop();
}

void Pty::on_resize(const PtySize& size) {
    (void)conpty_.resize(size);
}

}  // namespace kestrel_terminal::tty
