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
    std::function<void()> wake;
    {
        std::lock_guard lock(waiting_mu_);
        wake = std::exchange(wake_, nullptr);
    }
    if (wake) wake();
    std::unique_lock lock(stopped_mu_);
    stopped_cv_.wait_for(lock, stop_limit_, [this] { return stopped_; });
}

bool ListenGate::is_stopped() const {
    std::lock_guard lock(stopped_mu_);
    return stopped_;
}

}  // namespace brisel_mux::serve::listen
