// The instance's kernel objects as a successor keeper receives them with
// the keeper before's Manifest.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "brisel_mux/keeper/handoff/transport.hpp"
#include "mux_proto/kh.hpp"
#include "os/fd.hpp"
#include "os/instance.hpp"
#include "os/listen_fds.hpp"
#include "os/lock.hpp"
#include "os/process.hpp"

namespace brisel_mux::keeper::handoff::take {

struct Handed {
    // The instance lock, held through the handed lock file.
    os::InstanceLock lock;
    // The brain the keeper before ran, still running; none when it ran
    // none or it has ended meanwhile.
    std::optional<os::process::Process> brain;
    // The brain, peers and compatibility listeners: the last three
    // descriptors of the Manifest's frame, named by no field.
    os::listen_fds::Listeners listeners;
    // The keeper before's listener of keeper.sock, when it came.
    os::Fd keeper_listener;
};

// Takes what `manifest` names from the descriptors that came with it. The
// error says what is missing or does not fit.
base::Result<Handed, std::string> take_handed(const handoff::Received& got,
                                              const mux_proto::kh::Manifest& manifest,
                                              const os::net::Endpoints& places);

}  // namespace brisel_mux::keeper::handoff::take
