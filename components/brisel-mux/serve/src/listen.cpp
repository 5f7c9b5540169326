#include "brisel_mux/serve/listen.hpp"

#include <utility>

namespace brisel_mux::serve::listen {

bool ListenGate::waiting(std::function<void()> wake) {
    {
        std::lock_guard lock(waiting_mu_);
        wake_ = std::move(wake);
    }
    // A stop that set its flag before taking the slot either found this
    // wake or is seen here, so no wait starts unwoken after a stop.
    return !stop_.load();
}

void ListenGate::stopped() {
    {
        std::lock_guard lock(stopped_mu_);
        stopped_ = true;
    }
    stopped_cv_.notify_all();
}

void ListenGate::stop() {
    stop_.store(true);
    {
        // Woken under the lock: a loop that clears its wake before it drops
        // what the wake touches (its listener) waits here for a wake under
        // way, so none reaches a listener already gone.
        std::lock_guard lock(waiting_mu_);
        if (auto wake = std::exchange(wake_, nullptr)) wake();
    }
    std::unique_lock lock(stopped_mu_);
    stopped_cv_.wait_for(lock, stop_limit_, [this] { return stopped_; });
}

bool ListenGate::is_stopped() const {
    std::lock_guard lock(stopped_mu_);
    return stopped_;
}

}  // namespace brisel_mux::serve::listen
