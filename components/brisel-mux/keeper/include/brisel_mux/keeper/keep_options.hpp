// What a keeper is started with, and what it leaves in its state folder
// for the brain: the keep options, the keeper token and the control
// variables. Every part of the keeper may read these; this header depends
// on no other part of the keeper but the brain command.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// A fault a successor keeper provokes on purpose, for hand-off tests; the
// names and what each does are in test_faults.hpp.
enum class HandoffFault { DieAfterHello, DieAfterManifest, NeverReady, FailDryRun };

// An unsigned decimal of 64 bits: one optional leading "+", then at least
// one digit and nothing else.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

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

// The token a keeper wrote into `state_dir`: 64 hexadecimal digits, white
// space around them ignored. Read errors pass unchanged; other content is
// InvalidData "the keeper's token is not 64 hex digits".
base::Result<Token> read_token(const std::filesystem::path& state_dir);

// Makes the state folder `dir` with its missing parents; the folder itself
// is made owner-only. A folder already there must be ours with mode 0700:
// it may be the user's own folder, so another mode is refused with the
// reason, never changed.
base::Status make_state_dir(const std::filesystem::path& dir);

// The keeper's control variables, which no pane program may inherit from
// the keeper: a program in a pane is not a brain. The last three name the
// listening sockets a brain inherits (BRISEL_MUX_BRAIN_FD, _PEERS_FD and
// _COMPAT_FD, each a descriptor number).
inline constexpr std::array<std::string_view, 6> CONTROL_VARIABLES = {
    "BRISEL_MUX_STATE_DIR",    "BRISEL_MUX_KEEPER_PIPE",  "BRISEL_MUX_CANDIDATE",
    os::listen_fds::BRAIN_VAR, os::listen_fds::PEERS_VAR, os::listen_fds::COMPAT_VAR};

}  // namespace brisel_mux::keeper
