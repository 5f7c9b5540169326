#include "os/threads.hpp"

#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brisel_mux::os::process {
namespace {

// Clock ticks to 100-ns units.
uint64_t ticks_to_100ns(uint64_t ticks) {
    static const long hz = sysconf(_SC_CLK_TCK);
    return ticks * (10'000'000ull / static_cast<uint64_t>(hz > 0 ? hz : 100));
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// utime and stime of a stat line; the command name may hold spaces and
// parentheses, so fields are counted from the last ")".
std::optional<uint64_t> cpu_from_stat(const std::string& stat) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    uint64_t utime = 0, stime = 0;
    // After ")": state is field 3; utime is 14 and stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) std::from_chars(field.data(), field.data() + field.size(), utime);
        if (i == 15) {
            std::from_chars(field.data(), field.data() + field.size(), stime);
            return ticks_to_100ns(utime + stime);
        }
    }
    return std::nullopt;
}

uint64_t context_switches(const std::string& status) {
    uint64_t total = 0;
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.rfind(key, 0) == 0) {
                uint64_t n = 0;
                const auto start =
                    line.find_first_not_of(" \t", std::char_traits<char>::length(key));
                if (start != std::string::npos) {
                    std::from_chars(line.data() + start, line.data() + line.size(), n);
                }
                total += n;
            }
        }
    }
    return total;
}

}  // namespace

std::vector<ThreadEntry> threads(pid_t pid) {
    std::vector<ThreadEntry> out;
    std::error_code ec;
    const std::filesystem::path task = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& dir : std::filesystem::directory_iterator(task, ec)) {
        uint32_t tid = 0;
        const std::string name = dir.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc())
            continue;
        const auto stat = read_file(dir.path() / "stat");
        const auto cpu = stat ? cpu_from_stat(*stat) : std::nullopt;
        if (!cpu) continue;
        std::string comm = read_file(dir.path() / "comm").value_or("");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        const uint64_t switches = context_switches(read_file(dir.path() / "status").value_or(""));
        out.push_back(ThreadEntry{std::move(comm), *cpu, 0, switches, tid});
    }
    return out;
}

}  // namespace brisel_mux::os::process

namespace brisel_mux::os {

std::optional<uint64_t> heap_allocated() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
}

bool optimize_heaps() {
    return malloc_trim(0) == 1;
}

}  // namespace brisel_mux::os
