// Getting a brain connected: the accept loop of the keeper socket and the
// greeting of each connection.
//
// Each side writes the magic line; the brain's Hello must prove the keeper
// token, share a protocol version with the keeper and come from a brain
// this keeper started. Programs in the keeper's panes run as the same user
// and can read the token file, so the token alone does not make a brain:
// the connection's peer pid must be one the brain supervisor started or
// was handed. A refused brain gets a Refused record with the reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/keeper/brain_link/outbox.hpp"
#include "brisel_mux/keeper/brain_link/records.hpp"
#include "brisel_mux/keeper/brain_link/supervise.hpp"
#include "brisel_mux/keeper/keep_options.hpp"
#include "brisel_mux/keeper/upgrade/candidate.hpp"
#include "brisel_mux/keeper/upgrade/keeper_upgrades.hpp"
#include "mux_proto/kp.hpp"
#include "os/instance.hpp"
#include "os/pid.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::keeper {

inline constexpr std::string_view KEEPER_VERSION = "0.3.5";
// How long a Welcome waits for pane starts in progress.
inline constexpr base::Millis WELCOME_WAIT{10000};

// The keeper state every keeper thread shares.
struct Keeper {
    // With a state folder the keeper runs live upgrades, starting candidates
    // through `launcher` (none: for real, beside the brain in `brain`).
    Keeper(os::instance::Instance instance, std::filesystem::path state_dir,
           std::string keeper_pipe, Token token, std::string boot_id,
           std::shared_ptr<BrainSlot> brain, records::Config panes = {},
           std::unique_ptr<candidate::Launcher> launcher = nullptr);

    const os::instance::Instance instance;
    const std::filesystem::path state_dir;
    const std::string keeper_pipe;
    const Token token;
    const std::string boot_id;  // 32 lower-case hexadecimal digits
    const std::shared_ptr<BrainSlot> brain;
    // Accept any process of this user as a brain (test instances only).
    bool any_brain = false;

    // Brains that passed the greeting's checks; each takes the next number.
    std::atomic<uint64_t> brains{0};

    // Where records for the attached brains go.
    const std::shared_ptr<outbox::Outbox> outbox = std::make_shared<outbox::Outbox>();
    // The live upgrade and the hand-off's gate; none without a state
    // folder. The dispatcher owns it.
    keeper_upgrades::KeeperUpgrades* upgrades = nullptr;
    // The panes and the handling of every attached brain's records.
    std::shared_ptr<records::Dispatcher> dispatcher;

    // The panes as a Welcome to brain `number` lists them, each pane's events
    // from now on going to that brain. Pane starts in progress are waited for
    // first, at most WELCOME_WAIT; a start still running then is left out.
    std::vector<mux_proto::kp::PaneRecord> welcome_panes(uint64_t number);

    // Records the keeper before this one held while it handed itself over.
    // The first serving brain to attach carries them out, in order, before
    // its own records; `take_held` gives them to that brain only.
    void hold_for_next_brain(std::vector<mux_proto::kp::Record> records);
    std::vector<mux_proto::kp::Record> take_held();

private:
    std::mutex held_mu_;
    std::vector<mux_proto::kp::Record> held_;  // under held_mu_
};

// What a Hello that passed the checks agreed.
struct Greeting {
    uint16_t kp = 0;
    bool candidate = false;
};

// Checks a Hello against the keeper's token and versions. The error is the
// refusal's text.
base::Result<Greeting, std::string> check_hello(const mux_proto::kp::Hello& hello,
                                                const Token& token);

// Equal length and equal bytes, every byte looked at.
bool same_token(std::span<const uint8_t> given, const Token& token);

// The refusal of a connection whose peer is no brain of this keeper, or
// none when `pid` may attach.
std::optional<std::string> peer_refusal(const Keeper& keeper, base::Result<pid_t> pid);

// Accepts brains on `server` until it is cancelled, one "KP connection"
// thread per connection.
void serve_kp(const std::shared_ptr<Keeper>& keeper, os::pipe::PipeServer& server);

// The body of a "KP connection" thread: the greeting, then the brain's
// records, carried out on the keeper's panes, until the connection ends.
void accept_brain(const std::shared_ptr<Keeper>& keeper, std::shared_ptr<os::pipe::PipeConn> conn);

}  // namespace brisel_mux::keeper
