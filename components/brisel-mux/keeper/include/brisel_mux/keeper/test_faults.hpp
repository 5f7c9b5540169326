// The keeper's test instruments: the faults a successor keeper provokes on
// purpose in a hand-off, and the pause of every pane start. The command
// line accepts them on test instances only.
//
// `HANDOFF_FAULTS` is the one list of the faults: the option parser reads
// names from it, the usage text lists it, and the take-over acts on the
// values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brisel_mux/keeper/keep_options.hpp"

namespace brisel_mux::keeper {

struct HandoffFaultRow {
    std::string_view name;  // the `--handoff-fault` value
    HandoffFault fault;
    std::string_view effect;  // what the successor does
    bool in_usage;            // named in the usage text
};

inline constexpr std::array<HandoffFaultRow, 4> HANDOFF_FAULTS = {{
    {"die-after-hello", HandoffFault::DieAfterHello, "exits with 7 right after its Hello", true},
    {"die-after-manifest", HandoffFault::DieAfterManifest,
     "adopts the panes, then exits with 7 before its Ready", true},
    {"never-ready", HandoffFault::NeverReady,
     "adopts the panes and says nothing more; it exits once the keeper handing over hangs up",
     true},
    {"fail-dry-run", HandoffFault::FailDryRun, "takes over as without a fault", false},
}};

std::optional<HandoffFault> parse_handoff_fault(std::string_view name);
std::string_view handoff_fault_name(HandoffFault fault);
// The names the usage text lists, joined by "|".
std::string usage_handoff_faults();

// The test-only pause of every pane start, either early in the start
// ("keeper:MS") or where the pane's process is made ("create-process:MS").
struct SpawnDelay {
    uint64_t ms = 0;
    bool in_create_process = false;
    static std::optional<SpawnDelay> parse(std::string_view text);
    friend bool operator==(const SpawnDelay&, const SpawnDelay&) = default;
};

// Records the delay for the whole process; the first value set wins. Call
// before any keeper thread starts.
void set_spawn_delay(SpawnDelay delay);
std::optional<SpawnDelay> spawn_delay();
// Sleeps the delay when one is set for this point of the pane start.
void sleep_for_spawn_delay(bool in_create_process);

}  // namespace brisel_mux::keeper
