// Threads of a process and the heap of our own, for the brain's information
// answer and its heap tick.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisel_mux::os::process {

struct ThreadEntry {
    std::string description;  // the thread's name; empty when it has none
    uint64_t cpu_time;        // user plus system, in 100-ns units
    uint64_t cycles;          // not reported by this system: always 0
    uint64_t context_switches;
    uint32_t thread_id;
};

// The threads of `pid` from /proc/PID/task. A thread whose times cannot be
// read is left out; a process that does not exist gives an empty list.
std::vector<ThreadEntry> threads(pid_t pid);

}  // namespace brisel_mux::os::process

namespace brisel_mux::os {

// Bytes the allocator has handed out and not taken back, or nothing when the
// allocator cannot say.
std::optional<uint64_t> heap_allocated();

// Gives memory the allocator keeps but does not use back to the system; true
// when something was returned.
bool optimize_heaps();

}  // namespace brisel_mux::os
