// Reading /proc/PID/stat and the boot time, shared by the process and job
// code.
#pragma once

#include <sys/types.h>
#include <utility>
#include <vector>

#include <cstdint>
#include <optional>
#include <string>
#include "base/result.hpp"

namespace brisel_mux::os::detail {

struct ProcStat {
    std::string comm;
    char state = '?';
    pid_t ppid = 0;
    pid_t session = 0;
    uint64_t utime = 0;      // clock ticks
    uint64_t stime = 0;      // clock ticks
    uint64_t starttime = 0;  // clock ticks after boot
};

std::optional<ProcStat> read_stat(pid_t pid);
// Parses the text of a stat file; the command name may hold spaces and
// parentheses, so fields are counted from the last ')'.
std::optional<ProcStat> parse_stat(const std::string& text);

// Seconds since the Unix epoch at boot, from /proc/stat.
std::optional<uint64_t> boot_time();

// 100-ns units since 1601 of a start time in ticks after boot.
uint64_t filetime_of(uint64_t boot_unix_seconds, uint64_t start_ticks, uint64_t ticks_per_second);

std::optional<std::string> read_small_file(const std::string& path);

// The stat of every process in /proc that can still be read, with its pid.
base::Result<std::vector<std::pair<pid_t, ProcStat>>> all_stats();

}  // namespace brisel_mux::os::detail
