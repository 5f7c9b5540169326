#include "brisel_mux/serve/run/accept_side.hpp"

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "brisel_mux/serve/run/kp_pipe.hpp"
#include "brisel_mux/serve/run/threads.hpp"

namespace brisel_mux::serve::run {

namespace {

// A failing accept (out of descriptors, say) is tried again after a pause
// rather than in a tight loop.
constexpr std::chrono::milliseconds RETRY_AFTER{100};

}  // namespace

void accept_side(os::pipe::PipeServer& server, listen::ListenGate& gate, const std::string& label,
                 const ClientHandler& handler) {
    const std::string where = server.path().string();
    BRISEL_LOG(base::log::Level::Info, LOG_TARGET, "serving the {} on {}", label, where);
    while (gate.waiting([&server] { server.cancel(); })) {
        auto conn = server.accept();
        if (gate.stop_asked()) break;
        if (!conn) {
            BRISEL_LOG(base::log::Level::Warn, LOG_TARGET, "accepting on {}: {}", where,
                       conn.error().message());
            std::this_thread::sleep_for(RETRY_AFTER);
            continue;
        }
        spawn_named(label, [handler, client = std::make_shared<os::pipe::PipeConn>(
                                         std::move(*conn))] { handler(client); });
    }
    (void)gate.waiting(nullptr);
    gate.stopped();
}

}  // namespace brisel_mux::serve::run
