#include "kestrel_terminal/tty/poller.hpp"

namespace kestrel_terminal::tty {
namespace {

base::Error closed_error() {
    return base::Error(base::ErrorKind::Aborted, "the poller is closed");
}

}  // namespace

base::Status Poller::post(const PollEvent& event) {
    std::lock_guard lock(mu_);
    if (closed_) return base::fail(closed_error());
    events_.push_back(event);
    cv_.notify_all();
    return {};
}

base::Status Poller::wake() {
    std::lock_guard lock(mu_);
    if (closed_) return base::fail(closed_error());
    ++wakes_;
    cv_.notify_all();
    return {};
}

Poller::Completions Poller::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return closed_ || !events_.empty() || wakes_ > 0; };
    if (timeout) {
        cv_.wait_for(lock, *timeout, ready);
    } else {
        cv_.wait(lock, ready);
    }
    Completions out;
    out.events.assign(events_.begin(), events_.end());
    events_.clear();
    out.woken = wakes_ > 0;
    wakes_ = 0;
    return out;
}

void Poller::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    events_.clear();
    wakes_ = 0;
    cv_.notify_all();
}

}  // namespace kestrel_terminal::tty
