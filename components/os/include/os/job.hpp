// A pane's job: every process of its session.
//
// A pane's program leads a session of its own; everything it starts stays
// in that session unless it calls setsid itself (the counterpart of a child
// that breaks away from a job). Members are found through /proc, and ending
// the job kills each of them.
#pragma once

#include <sys/types.h>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace brisel_mux::os::job {

class Job {
public:
    // The job of the session led by `leader`.
    static Job of_session(pid_t leader) { return Job(leader); }
    pid_t session() const { return sid_; }

private:
    explicit Job(pid_t sid) : sid_(sid) {}
    pid_t sid_;
};

// The live processes of the job (zombies excluded), in pid order.
base::Result<std::vector<pid_t>> pids(const Job& job);
bool contains(const Job& job, pid_t pid);

// Sends SIGKILL to every process of the job, again until none is left
// (members may start new ones while they are being killed).
base::Status terminate(const Job& job);

// The limit flags of a job this process runs in. Nothing here ends a
// process when its starter ends, so there are none.
std::optional<uint32_t> own_job_limits();

}  // namespace brisel_mux::os::job
