// The brain's side of one client connection on brain.sock.
//
// The client thread greets the client, hands every frame it reads to
// `on_frame` and calls `end` once when the reading stops; everything the
// client is told goes through the connection's output queue, which the
// writer thread empties. Stream 0 carries the connection's own records,
// stream 1 control requests, and every other stream is a pane the client
// opened with OPEN and watches under its credit.
//
// A connection is used by its client thread only; what other threads reach
// (its output queue, the watchers it adds to panes) is shared and locked
// where it lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/out.hpp"
#include "mux_proto/frame.hpp"
#include "mux_proto/mw.hpp"

namespace brisel_mux::serve::brain {

// The most one INPUT, and one PASTE's text, may carry.
inline constexpr size_t INPUT_LIMIT = mux_proto::mw::MAX_CHUNK;
inline constexpr size_t PASTE_LIMIT = mux_proto::mw::MAX_PASTE;

class Connection {
public:
    Connection(std::shared_ptr<Brain> brain, std::shared_ptr<out::ConnOut> out);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    uint64_t id() const { return out_->id(); }
    const std::shared_ptr<out::ConnOut>& out() const { return out_; }
    std::optional<uint32_t> client() const { return client_; }

    // Queues the magic line and the brain's HELLO: the brain speaks first.
    void greet();
    // One frame the client sent; a reason ends the connection (an ERROR
    // telling the client why is already queued when there is one).
    std::optional<std::string> on_frame(const mux_proto::Frame& frame);
    // Lets go of everything the connection holds in the brain and closes
    // the output queue: what is queued still goes out when the brain ended
    // the connection, and is dropped when the client went.
    void end(bool brain_ended);

private:
    std::optional<std::string> before_hello(uint32_t stream, const mux_proto::mw::Record& record);
    void on_connection_stream(const mux_proto::mw::Record& record);
    void on_control(const mux_proto::mw::Record& record);
    void on_pane_stream(uint32_t stream, const mux_proto::mw::Record& record);
    void open(uint32_t stream, const mux_proto::mw::rec::Open& record);
    void on_open_stream(uint32_t stream, const std::shared_ptr<pane::Pane>& pane,
                        const mux_proto::mw::Record& record);
    void type(uint32_t stream, const pane::Pane& pane, uint64_t input_seq, base::Bytes bytes);
    void resize(pane::Pane& pane, const mux_proto::mw::rec::Resize& record);
    // Removes the watchers of `stream` from `pane` and gives back its tape.
    void unwatch(pane::Pane& pane, uint32_t stream);
    void refuse_input(uint32_t stream, uint64_t input_seq, uint32_t limit, std::string text);
    bool same_keeper_boot(const std::string& boot_id) const;

    std::shared_ptr<Brain> brain_;
    std::shared_ptr<out::ConnOut> out_;
    std::optional<uint32_t> client_;
    std::map<uint32_t, std::shared_ptr<pane::Pane>> open_;
    std::map<uint32_t, std::string> sleeping_;
    bool ended_ = false;
};

// How the brain's panes stream to client connections: a watcher is pumped
// from the tape under its client's credit, and a keeper's acknowledgement of
// a client's input reaches that client's watchers as INPUT_ACK.
WatchRoutes client_routes();

// The screen a client sees of a pane that sleeps with nothing kept.
base::Bytes sleep_notice(std::string_view pane_id);

}  // namespace brisel_mux::serve::brain
