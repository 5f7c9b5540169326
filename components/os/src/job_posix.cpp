#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "os/fd.hpp"
#include "os/job.hpp"
#include "proc_stat.hpp"

namespace brisel_mux::os::job {

base::Result<std::vector<pid_t>> pids(const Job& job) {
    auto all = detail::all_stats();
    if (!all) return base::fail(all.error());
    std::vector<pid_t> out;
    for (const auto& [pid, st] : *all) {
        // A zombie has ended already; only its parent's wait removes it.
        if (st.session == job.session() && st.state != 'Z') out.push_back(pid);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool contains(const Job& job, pid_t pid) {
    auto st = detail::read_stat(pid);
    return st && st->session == job.session() && st->state != 'Z';
}

base::Status terminate(const Job& job) {
    // Members can fork while the first ones are being killed, so scan again
    // until a scan finds nobody new. A process that got SIGKILL never runs
    // user code again, so it cannot start anything later; once every member
    // seen has been sent the signal, the session is finished.
    constexpr int MAX_ROUNDS = 1000;
    std::set<pid_t> signalled;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        auto members = pids(job);
        if (!members) return base::fail(members.error());
        bool fresh = false;
        for (pid_t pid : *members) {
            if (!signalled.insert(pid).second) continue;
            fresh = true;
            if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) {
                return base::fail(last_error(fmt::format("cannot end process {}", pid)));
            }
        }
        if (!fresh) return {};
    }
    return base::fail(base::Error(
        base::ErrorKind::Other, fmt::format("session {} keeps starting processes", job.session())));
}

std::optional<uint32_t> own_job_limits() {
    return std::nullopt;
}

}  // namespace brisel_mux::os::job
