// The brain's members, shared by the sources of `Brain`.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/workers.hpp"
#include "brisel_mux/serve/query_book.hpp"
#include "os/thread.hpp"

namespace brisel_mux::serve::brain {

inline constexpr std::string_view LOG_TARGET = "brisel_mux::serve::brain";

// A pane actor's thread, with the mark its body sets as it ends so that
// finished threads are joined when the next pane starts.
struct ActorThread {
    std::shared_ptr<pane::Pane> pane;
    os::thread::NamedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct Brain::Members {
    Members(std::shared_ptr<KpSink> sink, BrainOptions options, KeeperFacts keeper,
            std::string instance, std::string boot_id, control::Plane plane,
            control::EventSender events, brisel_vt::term::Palette palette, const base::Clock& clock)
        : instance(std::move(instance)),
          boot_id(std::move(boot_id)),
          options(std::move(options)),
          sink(std::move(sink)),
          keeper(std::move(keeper)),
          plane(std::move(plane)),
          events(std::move(events)),
          palette(std::move(palette)),
          clock(clock) {}

    const std::string instance;
    const std::string boot_id;
    const BrainOptions options;
    const std::shared_ptr<KpSink> sink;
    const std::shared_ptr<pane::Backlog> backlog = std::make_shared<pane::Backlog>();
    const std::shared_ptr<detect::Sched> sched = detect::Sched::make_default();
    // Verbs run on the first pool; folder and checkout reads and scans on
    // the second.
    const std::shared_ptr<workers::Pool> pool = workers::Pool::make(2);
    const std::shared_ptr<workers::Pool> reads_pool = workers::Pool::make(2);

    mutable std::shared_mutex panes_mu;
    std::map<uint64_t, std::shared_ptr<pane::Pane>> panes;  // guarded by panes_mu
    // Panes whose program exited while the keeper sink held records.
    mutable std::mutex held_mu;
    std::vector<std::shared_ptr<pane::Pane>> held;  // guarded by held_mu

    mutable std::mutex palette_mu;
    mutable std::shared_mutex keeper_mu;
    KeeperFacts keeper;  // guarded by keeper_mu

    std::mutex plane_mu;
    control::Plane plane;  // guarded by plane_mu

    control::EventSender events;
    brisel_vt::term::Palette palette;  // guarded by palette_mu
    QueryBook queries;
    upgrade::Upgrade upgrade;

    mutable std::mutex bins_mu;
    std::map<uint64_t, std::string> bin_paths;   // guarded by bins_mu
    std::map<uint64_t, std::string> zudev_bins;  // guarded by bins_mu
    mutable std::shared_mutex spawn_gate;
    std::mutex closing_mu;
    std::map<uint64_t, ClosingPane> closing;  // guarded by closing_mu

    mutable agents::Agents agents;
    mutable folder::Folders folders;
    mutable letters::Relay relay;
    std::atomic<bool> changed{false};

    mutable std::mutex routes_mu;
    std::shared_ptr<const WatchRoutes> routes;  // guarded by routes_mu

    std::mutex sha_mu;
    std::optional<std::string> binary_sha;  // guarded by sha_mu
    std::filesystem::path compat_pipe;      // guarded by sha_mu
    std::string own_path;                   // guarded by sha_mu

    std::mutex threads_mu;
    std::vector<ActorThread> actors;  // guarded by threads_mu
    os::thread::NamedThread session_clock;
    std::thread::id session_clock_id;

    // The number the next client connection gets.
    std::atomic<uint64_t> next_connection{1};

    // The brain's own input numbers: the last one taken, and the highest
    // mark known to be in ids.json. Numbering and queuing to the keeper
    // happen under `input_mu` together, so the keeper sees them rising.
    std::mutex input_mu;
    std::atomic<uint64_t> last_input{0};
    std::atomic<uint64_t> kept_input_mark{0};

    const base::Clock& clock;
};

}  // namespace brisel_mux::serve::brain
