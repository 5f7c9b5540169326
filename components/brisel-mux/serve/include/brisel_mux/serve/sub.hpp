// A watcher of one pane's output for one client stream.
//
// The pane's output lives on its tape; a watcher remembers how far its client
// has been sent and sends the rest as DATA, RESIZED, CHECKSUM, LAGGED and
// EXIT records through the connection's output queue. DATA is paced by the
// client's credit: at most `WINDOW` bytes unacknowledged, at most
// `mw::MAX_CHUNK` in one record, so one busy pane cannot flood a connection.
// A client that falls more than `LAG_LIMIT` behind is not replayed byte by
// byte: it is told LAGGED and given a fresh snapshot, which the pane takes
// from its actor.
//
// Watchers run under the pane's wire lock, which also guards the tape; they
// have no lock of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "brisel_mux/serve/out.hpp"
#include "brisel_mux/serve/tape.hpp"
#include "mux_proto/mw.hpp"

namespace brisel_mux::serve::sub {

// DATA bytes a watcher may have sent and not had back by CREDIT.
inline constexpr uint64_t WINDOW = mux_proto::mw::CREDIT_WINDOW;
// A watcher this far behind the tape's end is given a snapshot instead.
inline constexpr uint64_t LAG_LIMIT = 1048576;

using tape::Position;

// How a pane's program ended, once it has.
struct PaneExit {
    uint32_t code = 0;
    uint8_t how = 0;
    uint64_t offset = 0;  // where the output ended
};

enum class State : uint8_t {
    NeedsSnapshot = 0,
    Streaming = 1,
    Paused = 2,
    Lagged = 3,
    Waiting = 4,
};

struct Sub {
    Sub(std::shared_ptr<out::ConnOut> out, uint32_t stream, uint32_t client, uint32_t history)
        : out(std::move(out)), stream(stream), client(client), history(history) {}

    State state = State::NeedsSnapshot;
    uint64_t wait_offset = 0;  // where a resuming client wants to start
    std::shared_ptr<out::ConnOut> out;
    Position pos;
    uint64_t in_flight = 0;  // DATA bytes not yet returned by CREDIT
    uint64_t sent = 0;       // DATA bytes sent in all
    uint32_t stream = 0;
    uint32_t client = 0;   // input acknowledgements of this client come here
    uint32_t history = 0;  // scrollback rows asked for with snapshots
    uint32_t snapshots = 0;
    uint32_t lags = 0;
    bool exit_sent = false;

    // Sends what the window allows; true when the watcher must start over
    // from a snapshot, which the caller then asks for.
    bool pump(const tape::Tape& tape, const std::optional<PaneExit>& exit);
    // Places a waiting watcher once the tape has reached its wait offset;
    // true when that offset has left the tape and a snapshot must be taken.
    bool pick_up_seeded(const tape::Tape& tape);

private:
    // Tells the client it fell behind; true when a snapshot can go at once.
    bool lag(const tape::Tape& tape);
};

}  // namespace brisel_mux::serve::sub
