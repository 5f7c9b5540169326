#include "brisel_mux/serve/workers.hpp"

#include <exception>
#include <utility>

#include "base/log.hpp"
#include "os/thread.hpp"

namespace brisel_mux::serve::workers {

namespace {

constexpr const char* LOG_TARGET = "brisel_mux::serve::workers";

void work(const std::shared_ptr<Pool::Queue>& queue, const std::string& name) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queue->mu);
            queue->cv.wait(lock, [&] { return queue->closed || !queue->jobs.empty(); });
            if (queue->jobs.empty()) return;  // closed and run out
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "thread `{}` panicked: {}", name,
                       e.what());
        } catch (...) {
            BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "thread `{}` panicked: {}", name, "");
        }
    }
}

}  // namespace

std::shared_ptr<Pool> Pool::make(size_t threads, std::string prefix) {
    std::shared_ptr<Pool> pool(new Pool());
    const size_t n = threads == 0 ? 1 : threads;
    for (size_t i = 0; i < n; ++i) {
        std::string name = prefix + " " + std::to_string(i);
        // NamedThread logs a thread that cannot start; the pool goes on with
        // the workers it has.
        auto started = os::thread::NamedThread::start(
            name, [queue = pool->queue_, name] { work(queue, name); });
        if (started) started->detach();
    }
    return pool;
}

Pool::~Pool() {
    {
        std::lock_guard lock(queue_->mu);
        queue_->closed = true;
    }
    queue_->cv.notify_all();
}

void Pool::run(Job job) {
    if (is_inline_here()) {
        try {
            job();
        } catch (...) {
        }
        return;
    }
    {
        std::lock_guard lock(queue_->mu);
        if (queue_->closed) return;
        queue_->jobs.push_back(std::move(job));
    }
    queue_->cv.notify_one();
}

Pool::Inline Pool::inline_here() {
    {
        std::lock_guard lock(inline_mu_);
        inline_ = std::this_thread::get_id();
    }
    return Inline(shared_from_this());
}

bool Pool::is_inline_here() const {
    std::lock_guard lock(inline_mu_);
    return inline_ == std::this_thread::get_id();
}

Pool::Inline::~Inline() {
    if (!pool_) return;
    std::lock_guard lock(pool_->inline_mu_);
    pool_->inline_.reset();
}

}  // namespace brisel_mux::serve::workers
