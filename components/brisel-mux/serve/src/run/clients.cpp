#include "brisel_mux/serve/run/clients.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/serve/connection.hpp"
#include "brisel_mux/serve/run/threads.hpp"
#include "mux_proto/frame.hpp"
#include "os/thread.hpp"

namespace brisel_mux::serve::run {

namespace {

using base::log::Level;
constexpr std::string_view TARGET = "brisel_mux::serve::run";
constexpr std::string_view CUT_OFF = "cut off: the client does not read what it is sent";

// The writer says it is done here; the client thread waits for it.
struct WriterDone {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;

    void signal() {
        {
            std::lock_guard lock(mu);
            done = true;
        }
        cv.notify_all();
    }
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, limit, [&] { return done; });
    }
};

void write_client(const std::shared_ptr<out::ConnOut>& out,
                  const std::shared_ptr<os::pipe::PipeConn>& conn,
                  const std::shared_ptr<WriterDone>& done) {
    while (auto batch = out->next_batch()) {
        if (!conn->write_all(*batch)) break;
    }
    out->close(true);
    done->signal();
}

}  // namespace

void serve_client(const std::shared_ptr<brain::Brain>& brain, Connections& connections,
                  const std::shared_ptr<os::pipe::PipeConn>& conn) {
    // A candidate serves nobody before its upgrade commits; no brain is a
    // candidate yet.
    std::unique_ptr<brain::Connection> connection = brain->connection();
    const uint64_t number = connection->id();
    const std::shared_ptr<out::ConnOut> out = connection->out();
    // A client that lets its output pile up is cut off: its blocked read
    // and write end now.
    out->set_on_cut_off([weak = std::weak_ptr<os::pipe::PipeConn>(conn)] {
        if (auto held = weak.lock()) held->cancel();
    });
    if (connections.add(out)) connection->greet();

    auto done = std::make_shared<WriterDone>();
    const std::string writer_name = fmt::format("client {} writer", number);
    auto writer = os::thread::NamedThread::start(
        writer_name, [out, conn, done] { write_client(out, conn, done); });
    if (writer) {
        writer->detach();
    } else {
        BRISEL_LOG(Level::Error, TARGET, "cannot start thread `{}`: {}", writer_name,
                   writer.error().message());
        done->signal();
    }

    std::string reason;
    bool brain_ended = false;
    if (out->is_closed()) {
        reason = "the brain was upgraded";
        brain_ended = true;
    }
    while (!brain_ended && reason.empty()) {
        auto frame = mux_proto::read_frame(*conn, mux_proto::mw::MAX_PAYLOAD);
        if (!frame) {
            reason = out->was_cut_off() ? std::string(CUT_OFF) : frame.error().message();
            break;
        }
        if (!frame->has_value()) {
            reason = "the client hung up";
            break;
        }
        if (auto ended = connection->on_frame(**frame)) {
            reason = std::move(*ended);
            brain_ended = true;
        } else if (out->was_cut_off()) {
            reason = CUT_OFF;
        }
    }
    BRISEL_LOG(Level::Info, TARGET, "client {}: {}", number, reason);
    connection->end(brain_ended);
    done->wait(DRAIN_LIMIT);
    // A writer stuck on a client that does not read returns now.
    conn->cancel();
}

void accept_clients(os::pipe::PipeServer server, listen::ListenGate& gate,
                    std::shared_ptr<brain::Brain> brain, std::shared_ptr<Connections> connections) {
    // The gate's wake may outlive the loop: it holds the listener too.
    auto listener = std::make_shared<os::pipe::PipeServer>(std::move(server));
    const std::string name = listener->path().string();
    while (!gate.stop_asked()) {
        if (!gate.waiting([listener] { listener->cancel(); })) break;
        auto accepted = listener->accept();
        if (gate.stop_asked()) break;
        if (!accepted) {
            BRISEL_LOG(Level::Warn, TARGET, "accepting on {}: {}", name,
                       accepted.error().message());
            // A lasting failure (out of descriptors) is not retried in a
            // tight loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        auto conn = std::make_shared<os::pipe::PipeConn>(std::move(*accepted));
        spawn_named("client",
                    [brain, connections, conn] { serve_client(brain, *connections, conn); });
    }
    (void)gate.waiting({});
    listener.reset();
    gate.stopped();
}

}  // namespace brisel_mux::serve::run
