// Line sinks: how the letters relay and the compat endpoint speak to a
// client, one compact JSON value per line.
//
// A producer never touches the client's socket. It hands values to the
// client's sink from whatever thread it runs on, and the connection's own
// writer thread takes what has piled up and writes it in one go. So a slow
// or stuck reader never blocks a producer; it only costs memory, and that is
// bounded: a `LineOut` holding more than `LineOut::LIMIT` bytes drops its
// queue and closes, which ends the connection.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace brisel_mux::serve::letters {

// What a producer sees of a client's line sink. Thread-safe; shared by
// reference count between the connection and whoever sends to it.
class Lines {
public:
    virtual ~Lines() = default;
    // Queues `value` as one line; a closed sink drops it silently.
    virtual void send(const base::json::Json& value) = 0;
    // Takes no more lines. Lines already queued are still delivered.
    virtual void close() = 0;
    virtual bool is_closed() const = 0;
};

class LineOut final : public Lines {
public:
    // The most bytes that may wait for the writer; one more closes the sink.
    static constexpr size_t LIMIT = 4 * 1024 * 1024;

    void send(const base::json::Json& value) override;
    void close() override;
    bool is_closed() const override;

    // The writer's side: waits until lines are queued or the sink is closed,
    // then takes every queued line at once, joined in order into one buffer.
    // None once the sink is closed and empty: the writer is done.
    std::optional<std::string> next();

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;  // guarded by mu_; each ends in '\n'
    size_t bytes_ = 0;               // guarded by mu_; queued since the last `next`
    bool closed_ = false;            // guarded by mu_; never cleared
};

}  // namespace brisel_mux::serve::letters
