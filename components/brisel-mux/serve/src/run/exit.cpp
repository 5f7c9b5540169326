#include "brisel_mux/serve/run/exit.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/log.hpp"
#include "brisel_mux/serve/run/kp_pipe.hpp"

namespace brisel_mux::serve::run {

void flush_log() {
    // The brain's log writes each line with one system call as it comes;
    // what stdio buffers is all there is left to push out.
    std::fflush(nullptr);
}

void end_process(int code) {
    flush_log();
    ::_exit(code);
}

void park_forever() {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    for (;;) cv.wait(lock);
}

ExitGate& keeper_lost_gate() {
    static ExitGate gate;
    return gate;
}

void lose_keeper(ExitGate& gate, bool superseded, const std::string& reason,
                 const std::function<void(int)>& end, const std::function<void()>& park) {
    // A superseded brain is ended by its hand-on, not by its old link.
    if (superseded || !gate.enter()) {
        park();
        return;
    }
    BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "{}; the brain exits", reason);
    end(EXIT_FAILED);
}

}  // namespace brisel_mux::serve::run
