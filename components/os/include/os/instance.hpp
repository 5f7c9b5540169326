// Instances and the names of their endpoints.
//
// Several multiplexers can run side by side for one user, each an instance
// with a short validated name. Every process that takes part derives every
// endpoint of an instance from two inputs only, the instance name and the
// user's identity, so each builder here is exact to the byte.
//
// Two families of names live here: the named-pipe and mutex names of the
// Windows form (pure text, kept so both forms agree on them), and the paths
// of the Unix-domain sockets and lock file that all sit in one folder per
// instance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace brisel_mux::os::instance {

inline constexpr size_t MAX_NAME_LEN = 48;
inline constexpr std::string_view DEFAULT_NAME = "main";
inline constexpr std::string_view ENV_VAR = "BRISEL_MUX_INSTANCE";

class Instance {
public:
    // Validates `name`: 1 to 48 bytes of ASCII letters, digits, `_`, `.` and
    // `-`, not starting with `.` or `-`. The error is the text to show, with
    // the name's control bytes written out.
    static base::Result<Instance, std::string> make(std::string_view name);

    // The explicit name if given, else the one from the environment, else
    // "main"; the chosen text must be valid (no fallback to the next one).
    static base::Result<Instance, std::string> choose(std::optional<std::string_view> explicit_name,
                                                      std::optional<std::string_view> from_env);

    const std::string& name() const { return name_; }

    // Windows-form names; `sid` is the user's identity text.
    std::string brain_pipe(std::string_view sid) const;
    std::string peers_pipe(std::string_view sid) const;
    std::string compat_name(std::string_view sid) const;
    std::string compat_pipe(std::string_view sid) const;
    std::string keeper_pipe(std::string_view sid) const;
    std::string keeper_mutex() const;
    // "\\.\pipe\brisel-kh.<sid>.<name>.<hex of the first four nonce bytes>"
    std::string handoff_pipe(std::string_view sid, std::span<const uint8_t> nonce) const;

    // base/brisel/mux/<name>
    std::filesystem::path state_dir_under(const std::filesystem::path& base) const;

    friend bool operator==(const Instance&, const Instance&) = default;

private:
    explicit Instance(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// The longest socket path the kernel takes (the size of sun_path).
inline constexpr size_t SOCKET_PATH_LIMIT = 108;

// Where the brain's socket lives: HOME/.local/state/brisel/mux/NAME/brain.sock
// when that path is shorter than `limit` bytes, else
// /tmp/brisel-UID/NAME/brain.sock. Every other endpoint of the instance lives
// in the same folder.
std::filesystem::path unix_socket(const std::filesystem::path& home, uint32_t uid,
                                  const Instance& instance, size_t limit = SOCKET_PATH_LIMIT);

// The 32-bit FNV-1a hash of `bytes`, with 0 replaced by 1.
uint32_t client_number(std::string_view bytes);

}  // namespace brisel_mux::os::instance

namespace brisel_mux::os::net {

// Every endpoint of one instance on this system: the folder and the sockets
// and lock inside it.
struct Endpoints {
    std::filesystem::path dir;   // the instance folder, owner-only
    std::string keeper;          // keeper.sock
    std::string brain;           // brain.sock
    std::string compat;          // compat.sock
    std::string compat_name;     // what hook clients are given: the compat socket path
    std::string peers;           // peers.sock
    std::string peers_address;   // "unix:" + the peers socket
    std::filesystem::path lock;  // keeper.lock
};

// Endpoints for a given home folder and user id; pure.
Endpoints endpoints_at(const instance::Instance& instance, const std::filesystem::path& home,
                       uint32_t uid);

// Endpoints of this process's user: HOME (or the password database when HOME
// is unset or empty) and the effective uid.
base::Result<Endpoints> endpoints(const instance::Instance& instance);

// kh-XXXXXXXX.sock in `dir`, X being the first four nonce bytes in hex.
std::string handoff_socket(const std::filesystem::path& dir, std::span<const uint8_t> nonce);

}  // namespace brisel_mux::os::net
