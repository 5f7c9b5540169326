// A client of a brain on its brain.sock: the wire's client side.
//
// `dial` connects (waiting in the listener's backlog while the brain starts
// or restarts), reads the brain's magic line and HELLO, and sends its own
// HELLO. From then on a reader thread sorts what arrives: control responses
// go to the request waiting for their id, numbered events and each pane
// stream's records queue up until taken, and the connection's own records
// (ERROR, PONG) queue on stream 0. Sending is thread-safe; each queue is
// taken from by one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "base/result.hpp"
#include "mux_proto/ctrl.hpp"
#include "mux_proto/hello.hpp"
#include "mux_proto/mw.hpp"
#include "os/instance.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::client {

using base::json::Json;
using std::chrono::milliseconds;

struct Options {
    std::string client_kind{mux_proto::hello::CLIENT_CLI};
    std::string client_id;  // empty: the brain names the client itself
    // How long to wait for the brain's greeting.
    milliseconds greeting_wait{10000};
    // Whether to send HELLO after the greeting (tests of the greeting
    // itself leave it to themselves).
    bool send_hello = true;
};

// The brain.sock path of `instance` for this user.
base::Result<std::filesystem::path> brain_socket(const os::instance::Instance& instance);

class Client {
public:
    // Connects to `socket` and exchanges hellos. A brain that does not greet
    // within `greeting_wait` fails with "the brain did not answer on
    // {socket} within {n} s".
    static base::Result<std::unique_ptr<Client>> dial(const std::filesystem::path& socket,
                                                      Options options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const mux_proto::hello::ServerHello& hello() const { return hello_; }

    // One control request; its response, or the request's error, or a
    // failure when the connection ended or `wait` passed first.
    base::Result<mux_proto::ctrl::Response> call(std::string method, Json params = nullptr,
                                                 milliseconds wait = milliseconds(10000));
    // `call`'s result, with a control error as its "code: message" text.
    base::Result<Json> request(std::string method, Json params = nullptr,
                               milliseconds wait = milliseconds(10000));
    // The next event, in the order the brain numbered them.
    std::optional<mux_proto::ctrl::Event> next_event(milliseconds wait);

    // Opens a pane stream on a fresh stream id and answers that id.
    uint32_t open(const mux_proto::mw::Open& request);
    // The next record that arrived on `stream` (0: ERROR, PONG, HELLO).
    std::optional<mux_proto::mw::Record> next(uint32_t stream, milliseconds wait);

    // Keystrokes and pastes; each takes the next input number of this
    // client, which it answers.
    uint64_t input(uint32_t stream, std::string_view bytes);
    uint64_t paste(uint32_t stream, std::string_view text);
    // Any record on any stream, as it is.
    base::Status send(uint32_t stream, const mux_proto::mw::Record& record);
    // Raw bytes on the connection, for tests of what a brain does with them.
    base::Status send_raw(std::span<const uint8_t> bytes);

    // Whether the brain has closed the connection (or reading failed).
    bool ended() const;
    // Stops reading and writing; the connection itself closes when the
    // client is destroyed.
    void close();

private:
    Client(std::shared_ptr<os::pipe::PipeConn> conn, Options options);
    void read_loop();
    void on_record(uint32_t stream, mux_proto::mw::Record record);

    struct Waiting {
        std::optional<mux_proto::ctrl::Response> response;
    };

    const std::shared_ptr<os::pipe::PipeConn> conn_;
    const Options options_;
    std::thread reader_;
    std::mutex write_mu_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool greeted_ = false;                                           // guarded by mu_
    bool ended_ = false;                                             // guarded by mu_
    std::optional<std::string> failure_;                             // guarded by mu_
    mux_proto::hello::ServerHello hello_;                            // set before dial returns
    uint64_t next_id_ = 1;                                           // guarded by mu_
    std::map<uint64_t, mux_proto::ctrl::Response> responses_;        // guarded by mu_
    std::deque<mux_proto::ctrl::Event> events_;                      // guarded by mu_
    std::map<uint32_t, std::deque<mux_proto::mw::Record>> streams_;  // guarded by mu_
    mux_proto::mw::StreamIds stream_ids_;                            // guarded by mu_
};

}  // namespace brisel_mux::client
