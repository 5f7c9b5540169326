// Starting the programs of new panes.
//
// A creating verb works in two halves. Under the plane lock it plans its
// panes, records them in the session and gives each a live pane
// (`start_live_pane`) holding the batch's waiter; once the lock is let go it
// hands the batch to `spawn_panes`, which composes each program's
// environment and asks the keeper to start it. The verb answers from the
// continuation it gives `spawn_panes`, once every pane of the batch has
// started or failed.
//
// A pane counts as started at its first output, at an exit that is not a
// failed start (a program may end before it prints), or when the keeper
// answers the Pids question asked right after its Spawn: the keeper holds
// that answer until the start has ended, so a silent program such as `cat`
// is known to run. Only a start the keeper reports as failed is a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/pane/waiter.hpp"
#include "brisel_mux/serve/verbs/spawn_params.hpp"

namespace brisel_mux::serve::verbs {

// What the keeper is asked to start for one pane.
struct SpawnRequest {
    std::string pane_id;
    std::vector<std::string> argv;
    std::string cwd;  // empty: the keeper's choice
    EnvPairs env;     // the request's own, in its order
    uint64_t number = 0;
    uint16_t cols = SpawnParams::DEFAULT_COLS;
    uint16_t rows = SpawnParams::DEFAULT_ROWS;
};

// The requests of one verb call and the waiter every one of them arrives at.
struct SpawnBatch {
    std::vector<SpawnRequest> requests;
    std::shared_ptr<pane::Waiter> waiter;

    static SpawnBatch of(std::vector<SpawnRequest> requests);
};

// Where a pane stands, for its built-in variables; empty when it is not in
// the session.
struct PanePlace {
    std::string space;
    std::string tab;
};

// What the built-in variables are made of.
struct HookEnv {
    std::string compat_path;  // ZUDEV_SOCKET_PATH
    std::string program;      // ZUDEV_BIN_PATH
    std::string client;       // BRISEL_MUX_CLI
};

// The built-in pane variables in their fixed order.
EnvPairs builtin_env(const HookEnv& hook, std::string_view instance, std::string_view pane_id,
                     const PanePlace& place);
// The request's variables that no built-in name matches in any ASCII case,
// in their order, then the built-ins.
EnvPairs merge_env(const EnvPairs& request, const EnvPairs& builtins);
// The block the keeper's Spawn carries.
base::Bytes env_block(const EnvPairs& env);

// The live pane of `request`, arriving at `waiter` once it has started or
// failed. Called with the plane lock held, before the commit.
void start_live_pane(brain::Brain& brain, const SpawnRequest& request,
                     const std::shared_ptr<pane::Waiter>& waiter);

// Composes each environment and sends the Spawns, in batch order; `then`
// runs once with the batch's failures (at once for an empty batch). Called
// without the plane lock.
void spawn_panes(const std::shared_ptr<brain::Brain>& brain, SpawnBatch batch,
                 pane::Waiter::Continuation then);

}  // namespace brisel_mux::serve::verbs
