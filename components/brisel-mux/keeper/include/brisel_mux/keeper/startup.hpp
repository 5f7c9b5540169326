// The keeper process: its options, its start-up and how it ends.
//
// `run` is the body of `brisel-mux keep`. It claims the instance (the lock
// file in the instance folder), writes a fresh keeper token, opens the
// keeper socket, starts the brain supervisor and then serves brains on the
// socket for the rest of the process's life. It returns only when start-up
// fails; the program turns that outcome into its exit status.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "base/result.hpp"
#include "brisel_mux/keeper/brain_link/supervise.hpp"
#include "os/instance.hpp"
#include "os/listen_fds.hpp"

namespace brisel_mux::keeper {

inline constexpr std::string_view TOKEN_FILE = "keeper.token";
inline constexpr size_t TOKEN_LEN = 32;
inline constexpr size_t BOOT_ID_LEN = 16;

using Token = std::array<uint8_t, TOKEN_LEN>;

// A fault a successor keeper provokes on purpose, for hand-off tests.
enum class HandoffFault { DieAfterHello, DieAfterManifest, NeverReady, FailDryRun };
std::optional<HandoffFault> parse_handoff_fault(std::string_view name);

// An unsigned decimal of 64 bits: one optional leading "+", then at least
// one digit and nothing else.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

// The test-only pause of every pane start, either early in the start
// ("keeper:MS") or where the pane's process is made ("create-process:MS").
struct SpawnDelay {
    uint64_t ms = 0;
    bool in_create_process = false;
    static std::optional<SpawnDelay> parse(std::string_view text);
    friend bool operator==(const SpawnDelay&, const SpawnDelay&) = default;
};

// Records the delay for the whole process; the first value set wins. Call
// before any keeper thread starts.
void set_spawn_delay(SpawnDelay delay);
std::optional<SpawnDelay> spawn_delay();
// Sleeps the delay when one is set for this point of the pane start.
void sleep_for_spawn_delay(bool in_create_process);

struct KeepOptions {
    os::instance::Instance instance;
    std::filesystem::path state_dir;
    std::filesystem::path conpty_dir;
    std::optional<BrainCommand> brain;  // none: never start a brain
    std::optional<std::filesystem::path> log;
    std::optional<base::Bytes> adopt_nonce;
    bool conpty_passthrough = false;
    std::optional<HandoffFault> handoff_fault;
    // Lets any process of this user attach as the brain, not only the one
    // the supervisor started. For test instances only.
    bool any_brain = false;
};

struct KeepOutcome {
    enum class Kind { AlreadyRunning, Refused, Failed, Ended };
    Kind kind = Kind::Ended;
    std::string message;
};

// Runs the keeper. Returns only when start-up fails; once the keeper socket
// is served the process ends by the supervisor's idle exit, a hand-off or a
// signal.
KeepOutcome run(const KeepOptions& options);

// The token a keeper wrote into `state_dir`: 64 hexadecimal digits, white
// space around them ignored. Read errors pass unchanged; other content is
// InvalidData "the keeper's token is not 64 hex digits".
base::Result<Token> read_token(const std::filesystem::path& state_dir);

// Makes the state folder `dir` with its missing parents; the folder itself
// is made or tightened owner-only.
base::Status make_state_dir(const std::filesystem::path& dir);

// The keeper's control variables, which no pane program may inherit from
// the keeper: a program in a pane is not a brain. The last three name the
// listening sockets a brain inherits (BRISEL_MUX_BRAIN_FD, _PEERS_FD and
// _COMPAT_FD, each a descriptor number).
inline constexpr std::array<std::string_view, 6> CONTROL_VARIABLES = {
    "BRISEL_MUX_STATE_DIR",    "BRISEL_MUX_KEEPER_PIPE",  "BRISEL_MUX_CANDIDATE",
    os::listen_fds::BRAIN_VAR, os::listen_fds::PEERS_VAR, os::listen_fds::COMPAT_VAR};

}  // namespace brisel_mux::keeper
