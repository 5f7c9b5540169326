// Whether a Unix-domain socket listens at a path, from the kernel's table
// of them. A socket file left behind by a process that died is no listener.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os/pipe.hpp"

namespace brisel_mux::os::pipe {

namespace {

// The flag of a listening socket in /proc/net/unix.
constexpr unsigned long ACCEPT_CONNECTIONS = 0x10000;

}  // namespace

bool is_listening(const std::filesystem::path& path) {
    std::ifstream table("/proc/net/unix");
    if (!table) return wait_named_pipe(path, std::chrono::milliseconds(0));
    const std::string want = path.string();
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode [Path]
        std::istringstream fields(line);
        std::string num, refs, proto, flags, type, st, inode, where;
        if (!(fields >> num >> refs >> proto >> flags >> type >> st >> inode)) continue;
        std::getline(fields >> std::ws, where);
        if (where != want) continue;
        if (std::strtoul(flags.c_str(), nullptr, 16) & ACCEPT_CONNECTIONS) return true;
    }
    return false;
}

}  // namespace brisel_mux::os::pipe
