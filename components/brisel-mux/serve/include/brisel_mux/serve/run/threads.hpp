// The brain's named background threads: the starter they share and the
// bodies of its clocks. Each body takes what it needs as callbacks and times
// itself on an injected clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "brisel_mux/serve/idle.hpp"

namespace brisel_mux::serve::run {

inline constexpr std::chrono::seconds PEERS_EVERY{15};
inline constexpr std::chrono::seconds LETTERS_EVERY{2};
inline constexpr std::chrono::seconds VERSIONS_AFTER{3};

// Starts `work` on a detached thread called `name`. A fault that escapes it
// is logged as the thread's panic and ends only that thread; a thread that
// cannot start is logged and skipped.
void spawn_named(std::string name, std::function<void()> work);

// What a clock thread asks of its brain after each sleep.
struct ClockHooks {
    // Returns once the brain's upgrade is committed (at once for a brain
    // that is no candidate).
    std::function<void()> wait_committed;
    // A newer brain took over, or the brain is gone: the clock ends.
    std::function<bool()> superseded;
    // An upgrade holds the brain still: the tick is skipped.
    std::function<bool()> frozen;
};

// "binary sha": computes the digest once and hands it to `store`.
void binary_sha(const std::function<std::string()>& compute,
                const std::function<void(std::string)>& store);
// "peers clock": every 15 s, the wall time in Unix milliseconds to `tick`.
void peers_clock(const ClockHooks& hooks, base::Clock& clock,
                 const std::function<void(int64_t)>& tick);
// "letters clock": every 2 s, each pane with letters waiting to `deliver`.
void letters_clock(const ClockHooks& hooks, base::Clock& clock,
                   const std::function<std::vector<uint64_t>()>& panes_waiting,
                   const std::function<void(uint64_t)>& deliver);
// "versions": 3 s after the start, `collect` once.
void versions(base::Clock& clock, const std::function<void()>& collect);
// "idle": runs the idle watch; `end` gets the idle exit code.
void idle(idle::IdleProbe& probe, base::Clock& clock, std::chrono::nanoseconds limit,
          const std::function<void(int)>& end);

}  // namespace brisel_mux::serve::run
