#include "brisel_mux/serve/run/threads.hpp"

#include <limits>
#include <vector>

#include "base/log.hpp"
#include "brisel_mux/serve/run/kp_pipe.hpp"
#include "os/thread.hpp"

namespace brisel_mux::serve::run {

namespace {

// Sleeps one period; false once the clock's brain is superseded or gone.
bool next_pass(const ClockHooks& hooks, base::Clock& clock, std::chrono::nanoseconds period) {
    clock.sleep_for(period);
    return !hooks.superseded();
}

}  // namespace

void spawn_named(std::string name, std::function<void()> work) {
    // The thread's guard logs a fault of `work` as its panic.
    auto started = os::thread::NamedThread::start(std::move(name), std::move(work));
    if (!started) {
        BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "{}", started.error().message());
        return;
    }
    started->detach();
}

void binary_sha(const std::function<std::string()>& compute,
                const std::function<void(std::string)>& store) {
    auto digest = compute();
    if (!digest.empty()) store(std::move(digest));
}

void peers_clock(const ClockHooks& hooks, base::Clock& clock,
                 const std::function<void(int64_t)>& tick) {
    hooks.wait_committed();
    while (next_pass(hooks, clock, PEERS_EVERY)) {
        if (hooks.frozen()) continue;
        tick(std::max<int64_t>(0, base::unix_millis(clock.wall_now())));
    }
}

void letters_clock(const ClockHooks& hooks, base::Clock& clock,
                   const std::function<std::vector<uint64_t>()>& panes_waiting,
                   const std::function<void(uint64_t)>& deliver) {
    hooks.wait_committed();
    while (next_pass(hooks, clock, LETTERS_EVERY)) {
        for (const uint64_t pane : panes_waiting()) deliver(pane);
    }
}

void versions(base::Clock& clock, const std::function<void()>& collect) {
    clock.sleep_for(VERSIONS_AFTER);
    collect();
}

void idle(idle::IdleProbe& probe, base::Clock& clock, std::chrono::nanoseconds limit,
          const std::function<void(int)>& end) {
    idle::IdleWatch watch(limit);
    if (watch.run(probe, clock) == idle::Verdict::Exit) end(idle::IDLE_EXIT_CODE);
}

}  // namespace brisel_mux::serve::run
