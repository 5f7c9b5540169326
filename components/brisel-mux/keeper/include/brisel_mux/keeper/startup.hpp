// The keeper process's main.
//
// `run` is the body of `brisel-mux keep`. It claims the instance (the lock
// file in the instance folder), writes a fresh keeper token, opens the
// keeper socket, starts the brain supervisor and then serves brains on the
// socket for the rest of the process's life. It returns only when start-up
// fails; the program turns that outcome into its exit status.
//
// Only the program's entry includes this header: every other part of the
// keeper takes the options from keep_options.hpp.
#pragma once

#include <string>

#include "brisel_mux/keeper/keep_options.hpp"

namespace brisel_mux::keeper {

struct KeepOutcome {
    enum class Kind { AlreadyRunning, Refused, Failed, Ended };
    Kind kind = Kind::Ended;
    std::string message;
};

// Runs the keeper. Returns only when start-up fails; once the keeper socket
// is served the process ends by the supervisor's idle exit, a hand-off or a
// signal.
KeepOutcome run(const KeepOptions& options);

}  // namespace brisel_mux::keeper
