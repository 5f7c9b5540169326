// A manual-reset event: set stays set until reset, and any number of
// waiters see it. It is a descriptor, so a blocking call can wait on it and
// on its own descriptor in one poll; that is how blocked reads and accepts
// are cancelled from another thread.
#pragma once

#include <chrono>
#include <optional>

#include "base/result.hpp"
#include "os/fd.hpp"

namespace brisel_mux::os {

class Event {
public:
    static base::Result<Event> make();

    void set();
    void reset();
    bool is_set() const;
    // True when the event is set within `timeout` (none: wait for ever).
    bool wait(std::optional<std::chrono::milliseconds> timeout) const;
    // Readable while set.
    int fd() const { return fd_.get(); }

private:
    explicit Event(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// What woke `wait_readable_or_set`.
enum class Woken {
    Readable,  // the descriptor has something to read, and the event is not set
    Set,       // the event is set
    Nothing,   // time ran out, or a signal came: look again
};

// Waits within `timeout` (none: for ever) until `fd` is readable or `event`
// is set. The event wins when both are.
Woken wait_readable_or_set(int fd, const Event& event,
                           std::optional<std::chrono::milliseconds> timeout);

}  // namespace brisel_mux::os
