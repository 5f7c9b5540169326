// The output that waits in every pane mailbox of a brain, together.
//
// The keeper reader appends output faster than terminals may take it; so
// that `cat` of a large file cannot exhaust memory, the reader waits before
// its next record while the backlog is above the high mark, until the actors
// have taken it down to the low mark. Nothing is dropped: the keeper's outbox
// and ring hold the programs back meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace brisel_mux::serve::pane {

class Backlog {
public:
    static constexpr int64_t HIGH = int64_t{256} << 20;
    static constexpr int64_t LOW = int64_t{192} << 20;

    explicit Backlog(int64_t high = HIGH, int64_t low = LOW);

    // A mailbox queued output of this cost.
    void add(int64_t cost);
    // An actor took (or a mailbox released) output of this cost.
    void take(int64_t cost);
    // Returns at once at or below the high mark; otherwise waits until the
    // backlog is at or below the low mark.
    void wait_for_room();
    int64_t queued() const;

private:
    const int64_t high_;
    const int64_t low_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int64_t queued_ = 0;
};

}  // namespace brisel_mux::serve::pane
