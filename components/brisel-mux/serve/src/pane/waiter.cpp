#include "brisel_mux/serve/pane/waiter.hpp"

#include <utility>

namespace brisel_mux::serve::pane {

std::shared_ptr<Waiter> Waiter::make(size_t count) {
    return std::make_shared<Waiter>(count);
}

void Waiter::arrive(std::string_view name, std::optional<std::string> message) {
    Continuation k;
    Failures failures;
    {
        std::lock_guard lock(mu_);
        if (pending_ > 0) --pending_;
        if (message) failures_.push_back(Failure{std::string(name), std::move(*message)});
        // Without a continuation yet the failures stay for `then`.
        if (pending_ > 0 || !k_) return;
        k = std::exchange(k_, nullptr);
        failures = std::exchange(failures_, {});
    }
    // The continuation may take locks of its own, so it runs outside ours.
    if (k) k(std::move(failures));
}

void Waiter::then(Continuation k) {
    Failures failures;
    {
        std::lock_guard lock(mu_);
        if (pending_ > 0) {
            k_ = std::move(k);
            return;
        }
        failures = std::exchange(failures_, {});
    }
    if (k) k(std::move(failures));
}

size_t Waiter::pending() const {
    std::lock_guard lock(mu_);
    return pending_;
}

}  // namespace brisel_mux::serve::pane
