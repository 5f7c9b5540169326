#include "brisel_mux/keeper/launch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brisel_mux/keeper/keep_options.hpp"
#include "os/envset.hpp"
#include "os/fd.hpp"
#include "os/fs.hpp"
#include "os/job.hpp"
#include "os/lock.hpp"
#include "os/pipe.hpp"
#include "os/unixenv.hpp"

namespace brisel_mux::launch {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

Launched already_running() {
    Launched launched;
    launched.already_running = true;
    return launched;
}

// What a keeper's exit code before it served tells its starter.
constexpr int KEEPER_ALREADY_RUNNING = 3;
constexpr int KEEPER_IN_KILLING_JOB = 4;

bool is_pane_variable(std::string_view name) {
    if (name == "BRISEL_MUX_CONPTY") return false;
    return name.starts_with("BRISEL_MUX") || name == "BRISEL_PANE";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

enum class Waited { Serving, AlreadyRunning, InKillingJob };

// Polls until the keeper serves `socket` or exits; ends it at the deadline.
base::Result<Waited, std::string> await_keeper(os::process::Process& keeper, const fs::path& socket,
                                               std::chrono::milliseconds wait, base::Clock& clock) {
    const auto deadline = clock.now() + wait;
    for (;;) {
        if (is_listening(socket)) return Waited::Serving;
        if (keeper.wait(0ms)) {
            const int code = keeper.exit_code().value_or(-1);
            if (code == KEEPER_ALREADY_RUNNING) return Waited::AlreadyRunning;
            if (code == KEEPER_IN_KILLING_JOB) return Waited::InKillingJob;
            return base::fail_with(fmt::format("the keeper exited with {} before serving its pipe",
                                               code < 0 ? 4294967295LL : code));
        }
        if (clock.now() >= deadline) {
            (void)keeper.terminate(1);
            keeper.wait(std::nullopt);
            return base::fail_with(
                fmt::format("the keeper did not serve its pipe within {} ms", wait.count()));
        }
        clock.sleep_for(5ms);
    }
}

}  // namespace

std::string_view route_name(Route route) {
    switch (route) {
        case Route::Plain:
            return "plain";
        case Route::Breakaway:
            return "breakaway";
        case Route::ExplorerParent:
            return "explorer-parent";
    }
    return "plain";
}

std::vector<Route> routes(std::optional<uint32_t> job_limits) {
    if (!job_limits) return {Route::Plain};
    const uint32_t limits = *job_limits;
    if (!(limits & JOB_KILL_ON_JOB_CLOSE) || (limits & JOB_SILENT_BREAKAWAY_OK)) {
        return {Route::Plain, Route::ExplorerParent};
    }
    if (limits & JOB_BREAKAWAY_OK) return {Route::Breakaway, Route::ExplorerParent};
    return {Route::ExplorerParent};
}

base::Result<os::process::Process, std::string> shell_process() {
    return base::fail_with<std::string>(
        "there is no desktop shell process to start a keeper from on this system");
}

std::vector<std::string> keeper_environment(const std::vector<std::string>& caller) {
    os::unixenv::List env = os::unixenv::from_entries(caller);
    std::erase_if(env, [](const auto& pair) {
        return is_pane_variable(pair.first) ||
               os::envset::is_base_scrubbed(os::envset::wide(pair.first));
    });
    return os::unixenv::to_entries(env);
}

base::Result<Launched, std::string> start_keeper(const KeeperLaunch& request, base::Clock& clock) {
    auto places = os::net::endpoints(request.instance);
    if (!places) return base::fail_with("where the keeper is: " + places.error().message());
    // The keeper holds the instance lock for its whole life.
    if (auto held = os::InstanceLock::held(places->lock); held && *held) {
        return already_running();
    }
    // The instance folder is ours: made, or tightened, owner-only, as the
    // keeper itself does before it checks a state folder that may be the same.
    if (auto dir = os::make_instance_dir(places->dir); !dir) {
        return base::fail_with("where the keeper is: " + dir.error().message());
    }
    if (auto made = keeper::make_state_dir(request.state_dir); !made) {
        return base::fail_with(fmt::format("cannot make the state directory {}: {}",
                                           request.state_dir.string(), made.error().message()));
    }

    os::process::Spawn spawn;
    spawn.application = request.exe;
    spawn.argv = {request.exe.string(),    "keep",        "--instance",
                  request.instance.name(), "--state-dir", request.state_dir.string()};
    spawn.argv.insert(spawn.argv.end(), request.args.begin(), request.args.end());
    spawn.environment = keeper_environment(os::process::own_environment());
    spawn.cwd = request.state_dir;
    // Detached: its own session, and no stream of the caller's, so nothing
    // waits on the keeper for the end of the caller's output.
    spawn.new_session = true;
    auto null = os::open_null(os::NullAccess::ReadWrite);
    if (!null) return base::fail_with(null.error().message());
    spawn.stdio = {null->get(), null->get(), null->get()};

    std::vector<std::string> failures;
    for (Route route : routes(os::job::own_job_limits())) {
        const std::string name(route_name(route));
        if (route == Route::ExplorerParent) {
            // The route needs the desktop shell as the keeper's parent.
            auto shell = shell_process();
            if (!shell) {
                failures.push_back(name + ": " + shell.error());
                continue;
            }
        }
        auto keeper = os::process::spawn(spawn);
        if (!keeper) {
            failures.push_back(name + ": " + keeper.error().message());
            continue;
        }
        auto waited = await_keeper(*keeper, places->keeper, request.wait, clock);
        if (!waited) return base::fail_with(waited.error());
        switch (*waited) {
            case Waited::Serving: {
                Launched launched;
                launched.route = route;
                launched.pid = keeper->pid();
                launched.process.emplace(std::move(*keeper));
                return launched;
            }
            case Waited::AlreadyRunning:
                return already_running();
            case Waited::InKillingJob:
                failures.push_back(name + ": the keeper found itself in a job that kills on close");
                break;
        }
    }
    return base::fail_with("no way to start a keeper outside this process's job: " +
                           join(failures, "; "));
}

bool is_listening(const std::filesystem::path& path) {
    return os::pipe::is_listening(path);
}

}  // namespace brisel_mux::launch
