// Sequenced-packet socket pairs: each message arrives whole or not at all,
// and one descriptor can travel with it. A watcher process reports to the
// process that made it through one, and the reading end can be handed to
// another process, which then gets the reports still unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/result.hpp"
#include "os/fd.hpp"

namespace brisel_mux::os::packet {

// A connected pair; neither end inherited.
base::Result<std::pair<Fd, Fd>> pair();

// Sends `bytes` as one message, with `fd` attached unless it is -1.
// Async-signal-safe; retries a signal; false when the message did not go.
bool send(int sock, std::span<const uint8_t> bytes, int fd) noexcept;

struct Received {
    size_t size = 0;   // 0: the other end has gone
    bool cut = false;  // the message or its descriptors did not fit
    // The first descriptor that came with it; any others are closed.
    Fd fd;
};

// Receives one message into `buf`, waiting for it; retries a signal.
base::Result<Received> receive(int sock, std::span<uint8_t> buf);

}  // namespace brisel_mux::os::packet
