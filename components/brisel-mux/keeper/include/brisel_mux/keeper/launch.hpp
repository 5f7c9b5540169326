// Starting a keeper that outlives its starter.
//
// `start_keeper` starts `brisel-mux keep` for an instance detached from the
// caller (its own session, standard streams on the null device) and waits
// until the new keeper serves its socket. On Windows a caller may sit in a
// job that kills its processes when it closes, and the routes are the ways
// out of such a job. Here nothing ends a process when its starter ends:
// the caller is in no such job, so the only route taken is "plain".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "os/instance.hpp"
#include "os/pid.hpp"
#include "os/process.hpp"

namespace brisel_mux::launch {

enum class Route : uint8_t { Plain = 0, Breakaway = 1, ExplorerParent = 2 };
std::string_view route_name(Route route);

// Job limit flags the routes depend on.
inline constexpr uint32_t JOB_BREAKAWAY_OK = 0x800;
inline constexpr uint32_t JOB_SILENT_BREAKAWAY_OK = 0x1000;
inline constexpr uint32_t JOB_KILL_ON_JOB_CLOSE = 0x2000;

struct KeeperLaunch {
    std::filesystem::path exe;
    os::instance::Instance instance;
    std::filesystem::path state_dir;
    std::vector<std::string> args;  // after the keeper's own options
    std::chrono::milliseconds wait{10000};
};

struct Launched {
    bool already_running = false;  // the other fields are then unset
    Route route = Route::Plain;
    pid_t pid = 0;
    std::optional<os::process::Process> process;
};

// Starts the keeper by the first route that works and waits until it
// answers on its socket, it exits, or `wait` has passed (then it is ended). A
// keeper already running, or one that exits because another one took the
// instance meanwhile, is `already_running`. Errors are texts for the user.
base::Result<Launched, std::string> start_keeper(
    const KeeperLaunch& request, base::Clock& clock = base::SystemClock::instance());

// The routes to try for a caller in a job with `job_limits`, or in none.
std::vector<Route> routes(std::optional<uint32_t> job_limits);

// The desktop shell's process, the parent of the "explorer-parent" route.
// There is no such process on this system; the error says so.
base::Result<os::process::Process, std::string> shell_process();

// The environment a launched keeper starts with: the caller's, without the
// variables of the caller's own multiplexer pane and without the scrubbed
// agent variables. BRISEL_MUX_CONPTY is kept.
std::vector<std::string> keeper_environment(const std::vector<std::string>& caller);

// Whether a keeper answers at `path`: one connection, made the way every
// client makes it (a path too long for a socket address included), and
// closed at once. A stale socket file answers nothing.
bool is_listening(const std::filesystem::path& path);

}  // namespace brisel_mux::launch
