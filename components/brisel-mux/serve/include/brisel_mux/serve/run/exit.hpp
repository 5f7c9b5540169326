// How a brain process ends: the log flushed, then `_exit`, so that no other
// thread runs a destructor while the process goes.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace brisel_mux::serve::run {

inline constexpr int EXIT_FAILED = 1;

void flush_log();
[[noreturn]] void end_process(int code);
// Blocks the calling thread for ever.
[[noreturn]] void park_forever();

// Only the first thread to enter ends the process; later ones park.
class ExitGate {
public:
    bool enter() { return !entered_.exchange(true); }

private:
    std::atomic<bool> entered_{false};
};
ExitGate& keeper_lost_gate();

// The keeper-lost exit apart from the process: a superseded brain, or a
// second caller, parks (`park`); the first logs "REASON; the brain exits"
// and ends with code 1 (`end`).
void lose_keeper(ExitGate& gate, bool superseded, const std::string& reason,
                 const std::function<void(int)>& end, const std::function<void()>& park);

}  // namespace brisel_mux::serve::run
