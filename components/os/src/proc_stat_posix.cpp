#include "proc_stat.hpp"

#include <cerrno>
#include <sstream>
#include <vector>

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "os/fd.hpp"

namespace brisel_mux::os::detail {

std::optional<std::string> read_small_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

std::optional<ProcStat> parse_stat(const std::string& text) {
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcStat st;
    st.comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    // f[0] is field 3 (state); field N is f[N - 3].
    if (f.size() < 20 || f[0].size() != 1) return std::nullopt;
    try {
        st.state = f[0][0];
        st.ppid = static_cast<pid_t>(std::stol(f[1]));
        st.session = static_cast<pid_t>(std::stol(f[3]));
        st.utime = std::stoull(f[11]);
        st.stime = std::stoull(f[12]);
        st.starttime = std::stoull(f[19]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return st;
}

std::optional<ProcStat> read_stat(pid_t pid) {
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    return parse_stat(*text);
}

std::optional<uint64_t> boot_time() {
    auto text = read_small_file("/proc/stat");
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("btime ", 0) == 0) {
            try {
                return std::stoull(line.substr(6));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

uint64_t filetime_of(uint64_t boot_unix_seconds, uint64_t start_ticks, uint64_t ticks_per_second) {
    constexpr uint64_t UNIX_EPOCH_IN_1601_SECONDS = 11644473600ULL;
    constexpr uint64_t UNITS = 10000000ULL;  // 100-ns units per second
    if (ticks_per_second == 0) return 0;
    uint64_t start = start_ticks / ticks_per_second * UNITS +
                     start_ticks % ticks_per_second * UNITS / ticks_per_second;
    return (boot_unix_seconds + UNIX_EPOCH_IN_1601_SECONDS) * UNITS + start;
}

base::Result<std::vector<std::pair<pid_t, ProcStat>>> all_stats() {
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return base::fail(last_error("cannot list /proc"));
    std::vector<std::pair<pid_t, ProcStat>> out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        // A process that ended since the listing is simply left out.
        if (auto st = read_stat(static_cast<pid_t>(pid)))
            out.emplace_back(static_cast<pid_t>(pid), *st);
    }
    ::closedir(d);
    return out;
}

}  // namespace brisel_mux::os::detail
