#include "brisel_mux/keeper/handoff/accept_pause.hpp"

namespace brisel_mux::keeper {

base::Result<std::shared_ptr<AcceptGate>> AcceptGate::make() {
    auto wake = os::Event::make();
    if (!wake) return base::fail(wake.error());
    return std::make_shared<AcceptGate>(std::move(*wake));
}

void AcceptGate::park_while_paused() {
    std::unique_lock lock(mu_);
    if (open_) return;
    parked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    parked_ = false;
}

bool AcceptGate::wait_client(const os::pipe::PipeServer& server, base::Millis poll_for) {
    // Time up, a signal or a pause: look again.
    return os::wait_readable_or_set(server.fd(), wake_, poll_for) == os::Woken::Readable;
}

bool AcceptGate::pause(base::Millis max) {
    std::unique_lock lock(mu_);
    open_ = false;
    wake_.set();
    return cv_.wait_for(lock, max, [&] { return parked_; });
}

void AcceptGate::resume() {
    {
        std::lock_guard lock(mu_);
        open_ = true;
        wake_.reset();
    }
    cv_.notify_all();
}

bool AcceptGate::paused() const {
    std::lock_guard lock(mu_);
    return !open_;
}

}  // namespace brisel_mux::keeper
