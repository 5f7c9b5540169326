// The accept loop of the brain's side sockets (the compat endpoint, later
// the peers relay): every client of our uid gets a thread of its own, named
// after the loop, running the socket's handler.
//
// The listener is the keeper's, handed to the brain: the loop only accepts
// on this brain's copy. A stop of the gate cancels the wait; the loop then
// says it has left, and dropping the server closes only this copy, so the
// backlog stays for the next brain.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "brisel_mux/serve/listen.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::serve::run {

using ClientHandler = std::function<void(std::shared_ptr<os::pipe::PipeConn>)>;

// Runs until `gate` is stopped. `label` names the loop in its log lines and
// names each client's thread.
void accept_side(os::pipe::PipeServer& server, listen::ListenGate& gate, const std::string& label,
                 const ClientHandler& handler);

}  // namespace brisel_mux::serve::run
