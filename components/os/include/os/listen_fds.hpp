// The instance's listening sockets as a brain receives them.
//
// The keeper owns the brain, peers and compatibility listeners: it makes
// them once, under the instance lock, and every brain it starts inherits a
// copy at a fixed number, named again in the brain's environment. So a brain
// that restarts leaves clients waiting in the backlog instead of refused,
// and an upgrade's candidate accepts beside the running brain. A brain stops
// accepting by closing its copy; it never shuts a listener down, which would
// stop every other copy too. Every copy shares one open file description,
// so all of them are non-blocking: serve them through PipeServer, whose
// accept waits in poll and takes an empty queue (another copy was quicker)
// in its stride.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "os/inherit.hpp"
#include "os/instance.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::os::listen_fds {

// Which descriptor a brain holds each listener at, as decimal text.
inline constexpr std::string_view BRAIN_VAR = "BRISEL_MUX_BRAIN_FD";
inline constexpr std::string_view PEERS_VAR = "BRISEL_MUX_PEERS_FD";
inline constexpr std::string_view COMPAT_VAR = "BRISEL_MUX_COMPAT_FD";
inline constexpr std::array<std::string_view, 3> VARIABLES = {BRAIN_VAR, PEERS_VAR, COMPAT_VAR};

// The numbers the keeper hands them over at, in the order of VARIABLES.
inline constexpr std::array<int, 3> NUMBERS = {3, 4, 5};

struct Listeners {
    pipe::PipeServer brain;
    pipe::PipeServer peers;
    pipe::PipeServer compat;

    // Brain, peers, compat: what a hand-off sends to a successor keeper.
    std::array<int, 3> fds() const;
    // What a started brain inherits: each listener at its number.
    std::vector<Inherited> inherited() const;
};

// Keeper side: makes the three listeners in the instance folder, removing
// stale socket files, which holding `lock` makes safe.
base::Result<Listeners> open(const net::Endpoints& places, const InstanceLock& lock);

// The environment entries ("NAME=number") that tell a brain its listeners.
std::vector<std::string> environment();

// Listeners received as descriptors (brain, peers, compat), as a successor
// keeper receives them; each is checked as PipeServer::adopt does.
base::Result<Listeners> adopt_fds(std::array<Fd, 3> fds, const net::Endpoints& places);

// Reads a variable; none when it is unset.
using Lookup = std::function<std::optional<std::string>(std::string_view)>;
// The process environment.
std::optional<std::string> from_environment(std::string_view name);

// Brain side: adopts the listeners the variables name, each checked to be
// ours and bound to its socket in `places` (PipeServer::adopt). A variable
// that is unset or not an open descriptor number fails with a text naming
// it. The server works on a close-on-exec copy; the inherited descriptor is
// closed only once its copy is adopted, so a refused one is left as it was.
base::Result<Listeners> adopt(const net::Endpoints& places,
                              const Lookup& lookup = from_environment);

}  // namespace brisel_mux::os::listen_fds
