// Starting a pane from a brain's Spawn: its environment, its terminal and
// its program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "brisel_mux/keeper/brain_link/outbox.hpp"
#include "brisel_mux/keeper/pane/pane.hpp"
#include "mux_proto/kp.hpp"

namespace brisel_mux::keeper::pane {

// Why a pane did not start: the system's error code when the failure carries
// one (else ExitStatus::NO_OS_CODE, or a code of the table below), and the
// words the keeper logs.
struct StartError {
    uint32_t code = 0;
    std::string message;
    friend bool operator==(const StartError&, const StartError&) = default;
};

// Codes of failures that carry no system error.
inline constexpr uint32_t REFUSED = 5;             // the keeper or the console kind refuses
inline constexpr uint32_t BAD_ENVIRONMENT = 10;    // the brain's environment block
inline constexpr uint32_t BAD_COMMAND_LINE = 160;  // the argument list

// The user's environment every pane starts from, as "NAME=value" entries.
using ProfileEnvironment = std::function<base::Result<std::vector<std::string>>()>;

// What a pane start needs of the keeper.
struct StartContext {
    std::string instance;  // names the pane in its BRISEL_PANE
    ProfileEnvironment profile = keeper_environment;
    // A test instrument: a pause early in the start (false) or just before
    // the program is made (true). Empty: none.
    std::function<void(bool in_create_process)> delay;
    base::Clock* clock = &base::SystemClock::instance();

    // The keeper's own environment without the variables that make a
    // process a brain of this keeper: a program in a pane is not one.
    static base::Result<std::vector<std::string>> keeper_environment();
};

// Starts the pane `spawn` asks for on behalf of brain `conn`: composes its
// environment, opens its terminal at the asked size and starts its program
// there under a shepherd as the leader of a session of its own, then makes
// the pane and starts its threads. Everything made so far is closed on a
// failure.
base::Result<std::shared_ptr<Pane>, StartError> start_pane(const mux_proto::kp::Spawn& spawn,
                                                           uint64_t conn,
                                                           std::shared_ptr<outbox::Outbox> outbox,
                                                           const StartContext& context);

}  // namespace brisel_mux::keeper::pane
