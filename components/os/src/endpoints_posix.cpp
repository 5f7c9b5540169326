#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "base/hex.hpp"
#include "os/instance.hpp"
#include "os/sys.hpp"

namespace brisel_mux::os::net {
namespace {

std::string in_dir(const std::filesystem::path& dir, std::string_view file) {
    return (dir / file).string();
}

base::Result<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    int err = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    if (err != 0) return base::fail(base::Error::from_errno("cannot find the home folder", err));
    if (found == nullptr || pw.pw_dir == nullptr || *pw.pw_dir == '\0') {
        return base::fail(base::Error(base::ErrorKind::NotFound,
                                      "cannot find the home folder: HOME is unset and the user "
                                      "has no entry in the password database"));
    }
    return std::filesystem::path(pw.pw_dir);
}

}  // namespace

Endpoints endpoints_at(const instance::Instance& instance, const std::filesystem::path& home,
                       uint32_t uid) {
    Endpoints e;
    e.dir = instance::unix_socket(home, uid, instance).parent_path();
    e.keeper = in_dir(e.dir, "keeper.sock");
    e.brain = in_dir(e.dir, "brain.sock");
    e.compat = in_dir(e.dir, "compat.sock");
    e.compat_name = e.compat;
    e.peers = in_dir(e.dir, "peers.sock");
    e.peers_address = "unix:" + e.peers;
    e.lock = e.dir / "keeper.lock";
    return e;
}

base::Result<Endpoints> endpoints(const instance::Instance& instance) {
    auto home = home_dir();
    if (!home) return base::fail(home.error());
    return endpoints_at(instance, *home, os::current_uid());
}

std::string handoff_socket(const std::filesystem::path& dir, std::span<const uint8_t> nonce) {
    return in_dir(dir,
                  "kh-" + base::to_hex(nonce.first(std::min<size_t>(4, nonce.size()))) + ".sock");
}

}  // namespace brisel_mux::os::net
