#include "os/instance.hpp"

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/hex.hpp"

namespace brisel_mux::os::instance {
namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

std::string pipe_name(std::string_view prefix, std::string_view sid, std::string_view name) {
    return fmt::format("\\\\.\\pipe\\{}.{}.{}", prefix, sid, name);
}

}  // namespace

base::Result<Instance, std::string> Instance::make(std::string_view name) {
    bool ok = !name.empty() && name.size() <= MAX_NAME_LEN && name[0] != '.' && name[0] != '-';
    for (char c : name) ok = ok && name_char(c);
    if (!ok) {
        return base::fail_with(fmt::format(
            "`{}` is not an instance name: use 1 to {} letters, digits, `_`, `.` or `-`, not "
            "starting with `.` or `-`",
            base::escape_controls(name), MAX_NAME_LEN));
    }
    return Instance(std::string(name));
}

base::Result<Instance, std::string> Instance::choose(std::optional<std::string_view> explicit_name,
                                                     std::optional<std::string_view> from_env) {
    if (explicit_name) return make(*explicit_name);
    if (from_env) return make(*from_env);
    return make(DEFAULT_NAME);
}

std::string Instance::brain_pipe(std::string_view sid) const {
    return pipe_name("brisel-mux", sid, name_);
}
std::string Instance::peers_pipe(std::string_view sid) const {
    return pipe_name("brisel-mux-peers", sid, name_);
}
std::string Instance::compat_name(std::string_view sid) const {
    return fmt::format("brisel-mux-compat.{}.{}", sid, name_);
}
std::string Instance::compat_pipe(std::string_view sid) const {
    return "\\\\.\\pipe\\" + compat_name(sid);
}
std::string Instance::keeper_pipe(std::string_view sid) const {
    return pipe_name("brisel-mux-keep", sid, name_);
}
std::string Instance::keeper_mutex() const {
    return "Local\\brisel-mux-keep." + name_;
}

std::string Instance::handoff_pipe(std::string_view sid, std::span<const uint8_t> nonce) const {
    return pipe_name("brisel-kh", sid, name_) + "." +
           base::to_hex(nonce.first(std::min<size_t>(4, nonce.size())));
}

std::filesystem::path Instance::state_dir_under(const std::filesystem::path& base) const {
    return base / "brisel" / "mux" / name_;
}

std::filesystem::path unix_socket(const std::filesystem::path& home, uint32_t uid,
                                  const Instance& instance, size_t limit) {
    auto first = home / ".local" / "state" / "brisel" / "mux" / instance.name() / "brain.sock";
    if (first.native().size() < limit) return first;
    return std::filesystem::path(fmt::format("/tmp/brisel-{}", uid)) / instance.name() /
           "brain.sock";
}

uint32_t client_number(std::string_view bytes) {
    uint32_t h = 2166136261u;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h == 0 ? 1 : h;
}

}  // namespace brisel_mux::os::instance
