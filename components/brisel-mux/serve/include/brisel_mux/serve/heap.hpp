// Paces giving freed heap memory back to the system.
//
// Code that has just let go of a lot of memory (a trimmed tape, a dropped
// terminal, a flushed journal, a closed connection) calls `freed`; the
// session clock calls `tick`, which asks the system to give memory back at
// most once a second and only when something was freed since the last time.
// A heap walk per free would turn a burst of frees (many panes closing at
// once) into a burst of walks.
//
// `Pacer` is that pacing as a value; `Trimmer` adds the count, the system
// call and the free bell; the free functions below are the process's one
// `Trimmer` on the system clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/clock.hpp"

namespace brisel_mux::serve::heap {

// The least time between two trims.
inline constexpr uint64_t PACE_MS = 1000;

class Pacer {
public:
    explicit Pacer(const base::Clock& clock) : clock_(clock) {}
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    // Notes that memory was freed; answers whether that was already noted.
    bool freed();
    // Whether a trim is due at `now`; when it is, the pending note is taken
    // and `now` becomes the last trim. Of two threads asking at once, only
    // one is told yes.
    bool due(base::MonoTime now);
    bool pending() const { return pending_.load(); }
    // Milliseconds from the first use to the last trim; 0 for never (a trim
    // at the very first instant counts as 1 so that it is not taken for
    // never).
    uint64_t last_ms() const { return last_.load(); }

private:
    base::MonoTime start();

    const base::Clock& clock_;
    std::once_flag start_once_;
    base::MonoTime start_{};
    std::atomic<uint64_t> last_{0};
    std::atomic<bool> pending_{false};
};

class Trimmer {
public:
    Trimmer(const base::Clock& clock, std::function<void()> give_back)
        : pacer_(clock), give_back_(std::move(give_back)) {}

    // Notes the free and rings the bell, if one is set, on this thread with
    // the bell's lock held: the bell must not call `freed` or `ring_on_free`.
    void freed();
    // Replaces the bell; the previous one is released.
    void ring_on_free(std::function<void()> bell);
    // Gives memory back when it is due; answers whether it did.
    bool tick(base::MonoTime now);
    bool pending() const { return pacer_.pending(); }
    uint64_t calls() const { return calls_.load(); }
    uint64_t last_ms() const { return pacer_.last_ms(); }

private:
    Pacer pacer_;
    std::function<void()> give_back_;
    std::atomic<uint64_t> calls_{0};
    std::mutex bell_mu_;
    std::function<void()> bell_;  // guarded by bell_mu_
};

// The process's trimmer: the system clock and the allocator's own trim.
Trimmer& process();

inline void freed() {
    process().freed();
}
inline void ring_on_free(std::function<void()> bell) {
    process().ring_on_free(std::move(bell));
}
inline bool tick(base::MonoTime now) {
    return process().tick(now);
}
inline bool pending() {
    return process().pending();
}
// Trims asked of the system so far (the brain reports it as given back).
inline uint64_t calls() {
    return process().calls();
}
}  // namespace brisel_mux::serve::heap
