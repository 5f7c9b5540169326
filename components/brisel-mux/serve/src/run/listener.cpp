#include "brisel_mux/serve/run/listener.hpp"

#include "brisel_mux/serve/run/threads.hpp"

namespace brisel_mux::serve::run {

void start_listener(std::string label, std::shared_ptr<os::pipe::PipeServer> server,
                    std::shared_ptr<listen::ListenGate> gate, AcceptLoop loop) {
    spawn_named(std::move(label), [server = std::move(server), gate = std::move(gate),
                                   loop = std::move(loop)] { loop(*server, *gate); });
}

}  // namespace brisel_mux::serve::run
