// Facts of another process: which program runs, with which arguments, in
// which folder. Read from outside, without the process's help; whatever is
// hidden (another user's process) is left empty rather than failing.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisel_mux::os::procinfo {

struct ProcInfo {
    std::string name;                    // the program file's last path piece; may be empty
    std::optional<std::string> program;  // argv[0], else `name` when not empty
    std::optional<std::vector<std::string>> argv;  // none without a command line
    std::optional<std::string> command_line;   // the arguments joined by spaces; none when empty
    std::optional<std::filesystem::path> cwd;  // absolute, or none
    uint32_t pid = 0;
    uint32_t parent = 0;   // 0 when unknown
    uint64_t created = 0;  // 100-ns units since 1601; 0 when unknown
};

// None when there is no such process.
std::optional<ProcInfo> read(pid_t pid);
std::optional<std::filesystem::path> cwd(pid_t pid);
std::optional<uint32_t> parent(pid_t pid);
std::optional<uint64_t> create_time(pid_t pid);
// (pid, parent) of every process.
std::optional<std::vector<std::pair<uint32_t, uint32_t>>> snapshot();

}  // namespace brisel_mux::os::procinfo
