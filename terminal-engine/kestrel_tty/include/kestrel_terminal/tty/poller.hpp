// A completion poller: any thread posts packets, each carrying an event, and
// a waiting thread takes them. A wake-up is a packet without an event; it
// ends a wait that is in progress, or the next one.
//
// Interests connect readiness to a poller: whoever owns an interest posts
// its event when the readiness it watches arrives, and the interest's mode
// says whether it stays registered after a post.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace kestrel_terminal::tty {

struct PollEvent {
    uintptr_t key = 0;
    bool readable = false;
    bool writable = false;

    friend bool operator==(const PollEvent&, const PollEvent&) = default;
};

enum class PollMode { Oneshot = 0, Level = 1, Edge = 2, EdgeOneshot = 3 };

// Oneshot interests are cleared by the post they cause.
inline bool is_oneshot(PollMode mode) {
    return mode == PollMode::Oneshot || mode == PollMode::EdgeOneshot;
}

class Poller {
public:
    struct Completions {
        std::vector<PollEvent> events;  // in the order posted
        bool woken = false;             // at least one wake-up came
    };

    // Both fail only once the poller is closed. Thread-safe.
    base::Status post(const PollEvent& event);
    base::Status wake();

    // Takes every packet waiting, waiting up to `timeout` (none: for ever)
    // for the first. Returns empty completions on timeout or once closed.
    Completions wait(std::optional<std::chrono::milliseconds> timeout);

    // Refuses every later post and wake-up and ends waits in progress.
    void close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<PollEvent> events_;
    size_t wakes_ = 0;
    bool closed_ = false;
};

struct PollInterest {
    std::shared_ptr<Poller> poller;
    PollEvent event;
    PollMode mode = PollMode::Oneshot;
};

}  // namespace kestrel_terminal::tty
