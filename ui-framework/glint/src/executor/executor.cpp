#include "glint/executor.hpp"

#include <thread>

namespace glint {

namespace {
Future<void> elapsed() {
    co_return;
}
}  // namespace

Task<void> BackgroundExecutor::timer(std::chrono::nanoseconds delay) const {
    if (delay.count() == 0) return Task<void>::ready();
    // The runnable goes to the platform's timer now, so the delay counts
    // from this call; the future completes on its one poll.
    return task_detail::spawn_on(elapsed(), dispatcher_, Route::After, delay);
}

size_t BackgroundExecutor::num_cpus() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

Scope::Scope(BackgroundExecutor executor)
    : executor_(std::move(executor)), sender_(std::make_shared<int>(0)), receiver_(sender_) {}

Scope::~Scope() {
    if (!sender_) fatal("a scope's sender was already gone");
    sender_.reset();
    // Nothing else can hold a sender: the scope hands out none.
    if (!receiver_.expired()) fatal("a scope's channel still has senders");
}

}  // namespace glint
