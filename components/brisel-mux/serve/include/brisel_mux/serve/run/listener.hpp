// A listener thread on a socket it is handed: the brain never makes a
// listener itself (the keeper hands it each one), so the thread only runs an
// accept loop on what it was given, under its label, until the loop returns.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "brisel_mux/serve/listen.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::serve::run {

using AcceptLoop = std::function<void(os::pipe::PipeServer&, listen::ListenGate&)>;

// Starts the thread `label` running `loop` on `server` with `gate`.
void start_listener(std::string label, std::shared_ptr<os::pipe::PipeServer> server,
                    std::shared_ptr<listen::ListenGate> gate, AcceptLoop loop);

}  // namespace brisel_mux::serve::run
