// The idle exit: a brain started with an idle limit ends itself once, for
// that long, no client has been connected, no pane has been in its pane
// table and every pane record has been dormant.
//
// The watch checks every tenth of the limit (at least 50 ms, at most 5 s).
// Any busy check forgets when idleness began; an idle one remembers the
// first instant it was seen. Once the limit has passed, the state store is
// asked to settle (2 s at most); only when it did, or when there is no store,
// does the brain exit with `IDLE_EXIT_CODE`. A store that cannot settle
// keeps the brain up and idleness is counted from zero again.
//
// The rules are here on an injected clock; the brain gives the watch its
// view of itself through `IdleProbe` and ends the process on `Exit`.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace brisel_mux::serve::idle {

// The exit code the keeper reads as "the brain idled out".
inline constexpr int IDLE_EXIT_CODE = 75;
// How long the state store may take to settle before an idle exit.
inline constexpr std::chrono::milliseconds SETTLE_LIMIT{2000};
inline constexpr std::string_view STAY_UP_LINE =
    "the state could not be saved before the idle exit; staying up";
inline constexpr std::string_view LOG_TARGET = "brisel_mux::serve::idle";

// A tenth of `limit`, raised to 50 ms and lowered to 5 s.
std::chrono::nanoseconds check_period(std::chrono::nanoseconds limit);

// The line written before an idle exit; it names the limit in whole
// seconds, not the time measured.
std::string exit_line(std::chrono::nanoseconds limit);

// What the watch reads from the brain. Each call takes at most the one lock
// it needs and releases it before returning; the watch calls them in this
// order and stops at the first that finds the brain busy.
class IdleProbe {
public:
    virtual ~IdleProbe() = default;
    // Blocks while the brain is an upgrade's candidate whose upgrade is not
    // committed; returns at once for any other brain.
    virtual void wait_committed() = 0;
    // Whether a newer brain has taken over.
    virtual bool superseded() = 0;
    // Client connections still open (none when the list is absent).
    virtual size_t open_clients() = 0;
    // Entries of the live pane table.
    virtual size_t live_panes() = 0;
    // Whether some pane record of the session is not dormant.
    virtual bool any_pane_awake() = 0;
    // Whether the state store settled within `limit`; none when the brain
    // keeps no state store.
    virtual std::optional<bool> settle(std::chrono::milliseconds limit) = 0;
};

enum class Verdict {
    Watch,  // go on watching
    Quit,   // superseded: end the watch quietly
    Exit,   // end the process with IDLE_EXIT_CODE
};

struct PassResult {
    Verdict verdict = Verdict::Watch;
    std::optional<std::string> line;  // to log, when set
};

class IdleWatch {
public:
    explicit IdleWatch(std::chrono::nanoseconds limit)
        : limit_(limit), period_(check_period(limit)) {}

    // One check at `now`, after the pass's sleep.
    PassResult pass(IdleProbe& probe, base::MonoTime now);

    // Waits for the commit, then sleeps a period and checks, on `clock`,
    // until the brain is superseded (`Quit`) or the limit is reached with
    // the state saved (`Exit`), logging each line a pass gives.
    Verdict run(IdleProbe& probe, base::Clock& clock);

    std::chrono::nanoseconds period() const { return period_; }
    std::optional<base::MonoTime> idle_since() const { return idle_since_; }

private:
    std::chrono::nanoseconds limit_;
    std::chrono::nanoseconds period_;
    std::optional<base::MonoTime> idle_since_;
};

}  // namespace brisel_mux::serve::idle
