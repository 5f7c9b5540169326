#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>

#include <dirent.h>
#include <fmt/format.h>

#include "brisel_mux/os/fd.hpp"
#include "brisel_mux/os/job.hpp"
#include "proc_stat.hpp"

namespace brisel_mux::os::job {

base::Result<std::vector<pid_t>> pids(const Job& job) {
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return base::fail(last_error("cannot list /proc"));
    std::vector<pid_t> out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        auto st = detail::read_stat(static_cast<pid_t>(pid));
        // A zombie has ended already; only its parent's wait removes it.
        if (st && st->session == job.session() && st->state != 'Z') {
            out.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(d);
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
