// The brain's worker pool: a few named threads fed by one unbounded queue.
//
// Verbs that would hold a connection's thread for long (creating Spaces and
// panes, running git, reading files) hand a job to the pool and return; the
// job answers the request itself. `run` never waits. An upgrade's preparing
// thread can mark itself the pool's inline thread, so that the jobs it hands
// over run at once instead of queueing behind other work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace brisel_mux::serve::workers {

using Job = std::function<void()>;

class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Starts max(threads, 1) workers named "worker 0", "worker 1", ...
    // (`prefix` replaces "worker" where two pools must be told apart).
    static std::shared_ptr<Pool> make(size_t threads, std::string prefix = "worker");
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Runs `job` now when the caller is the inline thread (a fault is then
    // dropped); otherwise queues it and returns before it runs.
    void run(Job job);

    // Undoes `inline_here` when dropped, whichever thread is recorded then.
    class Inline {
    public:
        explicit Inline(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
        Inline(Inline&&) noexcept = default;
        Inline& operator=(Inline&&) = delete;
        ~Inline();

    private:
        std::shared_ptr<Pool> pool_;
    };
    // Records the calling thread as the inline thread.
    Inline inline_here();
    bool is_inline_here() const;

    // The queue the workers share: it closes once the pool is gone, and the
    // workers run out what is left and end.
    struct Queue {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<Job> jobs;
        bool closed = false;
    };

private:
    Pool() = default;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    mutable std::mutex inline_mu_;
    std::optional<std::thread::id> inline_;
};

}  // namespace brisel_mux::serve::workers
