#include "brisel_mux/serve/pane/backlog.hpp"

#include <cassert>

namespace brisel_mux::serve::pane {

Backlog::Backlog(int64_t high, int64_t low) : high_(high), low_(low) {
    assert(low_ <= high_);
}

void Backlog::add(int64_t cost) {
    std::lock_guard lock(mu_);
    queued_ += cost;
}

void Backlog::take(int64_t cost) {
    bool room = false;
    {
        std::lock_guard lock(mu_);
        queued_ -= cost;
        assert(queued_ >= 0);
        room = queued_ <= low_;
    }
    if (room) cv_.notify_all();
}

void Backlog::wait_for_room() {
    std::unique_lock lock(mu_);
    if (queued_ <= high_) return;
    cv_.wait(lock, [&] { return queued_ <= low_; });
}

int64_t Backlog::queued() const {
    std::lock_guard lock(mu_);
    return queued_;
}

}  // namespace brisel_mux::serve::pane
