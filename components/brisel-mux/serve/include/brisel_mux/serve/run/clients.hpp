// The brain socket's accept loop and the two threads of each client.
//
// The loop waits in the listener's accept (a peer of another uid is closed
// there without a byte) and starts a "client" thread for every client. The
// client thread greets the client, starts its writer ("client N writer"),
// reads frames until the client goes or the brain ends the conversation,
// then gives the writer up to `DRAIN_LIMIT` to write out what tells the
// client why before it cancels the connection, so a client that never reads
// holds no thread for long.
#pragma once

#include <chrono>
#include <memory>

#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/listen.hpp"
#include "brisel_mux/serve/out.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::serve::run {

using Connections = listen::ConnectionList<out::ConnOut>;

// How long a closing connection waits for its writer.
inline constexpr std::chrono::milliseconds DRAIN_LIMIT{2000};

// Accepts clients on `server` until `gate` is stopped, then drops `server`,
// which closes only this brain's copy of the listener.
void accept_clients(os::pipe::PipeServer server, listen::ListenGate& gate,
                    std::shared_ptr<brain::Brain> brain, std::shared_ptr<Connections> connections);

// The client thread's body: the whole life of one connection.
void serve_client(const std::shared_ptr<brain::Brain>& brain, Connections& connections,
                  const std::shared_ptr<os::pipe::PipeConn>& conn);

}  // namespace brisel_mux::serve::run
