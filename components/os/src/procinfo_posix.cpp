#include <climits>

#include <unistd.h>

#include "os/process.hpp"
#include "os/procinfo.hpp"
#include "proc_stat.hpp"

namespace brisel_mux::os::procinfo {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_link(const std::string& path) {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::string last_piece(const std::string& path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return path;
    auto start = path.find_last_of('/', end);
    return path.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

std::optional<fs::path> cwd(pid_t pid) {
    auto link = read_link("/proc/" + std::to_string(pid) + "/cwd");
    if (!link || link->empty() || (*link)[0] != '/') return std::nullopt;
    return fs::path(*link);
}

std::optional<uint32_t> parent(pid_t pid) {
    auto st = detail::read_stat(pid);
    if (!st) return std::nullopt;
    return st->ppid < 0 ? 0u : static_cast<uint32_t>(st->ppid);
}

std::optional<uint64_t> create_time(pid_t pid) {
    uint64_t t = process::creation_time(pid);
    if (t == 0) return std::nullopt;
    return t;
}

std::optional<ProcInfo> read(pid_t pid) {
    auto st = detail::read_stat(pid);
    if (!st) return std::nullopt;
    ProcInfo info;
    info.pid = static_cast<uint32_t>(pid);
    info.parent = st->ppid < 0 ? 0u : static_cast<uint32_t>(st->ppid);
    info.created = process::creation_time(pid);
    // The program file is hidden for another user's process; the kernel's
    // short name stands in for it then.
    auto exe = read_link("/proc/" + std::to_string(pid) + "/exe");
    info.name = exe ? last_piece(*exe) : st->comm;
    if (auto args = process::command_line(pid); args && !args->empty()) {
        std::string line;
        for (const auto& a : *args) {
            if (!line.empty()) line += ' ';
            line += a;
        }
        info.argv = *args;
        info.command_line = line;
    }
    if (info.argv && !info.argv->front().empty()) {
        info.program = info.argv->front();
    } else if (!info.name.empty()) {
        info.program = info.name;
    }
    info.cwd = cwd(pid);
    return info;
}

std::optional<std::vector<std::pair<uint32_t, uint32_t>>> snapshot() {
    auto all = process::list();
    if (!all) return std::nullopt;
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& e : *all)
        out.emplace_back(static_cast<uint32_t>(e.pid), static_cast<uint32_t>(e.parent));
    return out;
}

}  // namespace brisel_mux::os::procinfo
