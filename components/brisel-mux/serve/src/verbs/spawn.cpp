#include "brisel_mux/serve/verbs/spawn.hpp"

#include "os/envset.hpp"

namespace brisel_mux::serve::verbs {

namespace kp = mux_proto::kp;

namespace {

PanePlace place_of(brain::Brain& brain, const std::string& pane_id) {
    auto ref = brain.plane();
    const auto& session = ref.plane.session();
    PanePlace place;
    const auto it = session.panes.find(pane_id);
    if (it == session.panes.end()) return place;
    place.tab = it->second.tab;
    if (auto space = session.space_of_tab(place.tab)) place.space = *space;
    return place;
}

// The Pids answer: the program runs. Gives the pane its leader and counts
// it started unless its output or exit already did.
void started(const std::weak_ptr<brain::Brain>& weak, uint64_t number,
             const std::vector<uint64_t>& pids) {
    if (pids.empty()) return;  // the pane went first; its exit arrives
    auto brain = weak.lock();
    if (!brain) return;
    auto pane = brain->pane(number);
    if (!pane) return;
    uint32_t none = 0;
    pane->pid.compare_exchange_strong(none, static_cast<uint32_t>(pids.front()));
    std::optional<pane::FirstOutput> first;
    {
        auto [lock, wire] = pane->lock_wire();
        first = std::move(wire.first_output);
        wire.first_output.reset();
    }
    if (first) first->waiter->arrive(first->name);
}

}  // namespace

SpawnBatch SpawnBatch::of(std::vector<SpawnRequest> requests) {
    SpawnBatch batch;
    batch.waiter = pane::Waiter::make(requests.size());
    batch.requests = std::move(requests);
    return batch;
}

EnvPairs builtin_env(const HookEnv& hook, std::string_view instance, std::string_view pane_id,
                     const PanePlace& place) {
    return {
        {"ZUDEV_ENV", "1"},
        {"ZUDEV_PANE_ID", std::string(pane_id)},
        {"ZUDEV_WORKSPACE_ID", place.space},
        {"ZUDEV_TAB_ID", place.tab},
        {"ZUDEV_SOCKET_PATH", hook.compat_path},
        {"ZUDEV_BIN_PATH", hook.program},
        {"BRISEL_MUX_CLI", hook.client},
        {"BRISEL_PANE", std::string(instance) + "/" + std::string(pane_id)},
    };
}

EnvPairs merge_env(const EnvPairs& request, const EnvPairs& builtins) {
    EnvPairs out;
    for (const auto& pair : request) {
        bool shadowed = false;
        for (const auto& b : builtins) shadowed = shadowed || same_variable_name(pair.first, b.first);
        if (!shadowed) out.push_back(pair);
    }
    out.insert(out.end(), builtins.begin(), builtins.end());
    return out;
}

base::Bytes env_block(const EnvPairs& env) {
    // NAME=value in UTF-8 per pair, each ended by a NUL.
    os::envset::List list;
    list.reserve(env.size());
    for (const auto& [name, value] : env) {
        list.emplace_back(os::envset::wide(name), os::envset::wide(value));
    }
    return os::envset::utf8_block_bytes(list);
}

void start_live_pane(brain::Brain& brain, const SpawnRequest& request,
                     const std::shared_ptr<pane::Waiter>& waiter) {
    pane::Wire wire(request.cols, request.rows, true, brain.clock().now());
    wire.seeded = true;
    wire.first_output = pane::FirstOutput{request.pane_id, waiter};
    brain.start_pane(request.number, std::move(wire), actor::StartSized{request.cols, request.rows},
                     false);
}

void spawn_panes(const std::shared_ptr<brain::Brain>& brain, SpawnBatch batch,
                 pane::Waiter::Continuation then) {
    batch.waiter->then(std::move(then));
    std::shared_lock gate(brain->spawn_gate());
    const auto hook = brain->hook_env();
    const std::weak_ptr<brain::Brain> weak = brain;
    for (auto& request : batch.requests) {
        EnvPairs builtins;
        if (hook) {
            // The agents registry names no client command of its own yet:
            // the program's own path serves.
            builtins =
                builtin_env(HookEnv{hook->first, hook->second, hook->second}, brain->instance(),
                            request.pane_id, place_of(*brain, request.pane_id));
        }
        const EnvPairs env = merge_env(request.env, builtins);
        for (const auto& [name, value] : env) {
            if (same_variable_name(name, "ZUDEV_BIN_PATH") && !value.empty()) {
                brain->note_zudev_bin(request.number, value);
                break;
            }
        }
        kp::Spawn spawn;
        spawn.pane = request.number;
        spawn.argv = request.argv;
        spawn.cwd = request.cwd;
        spawn.env_block = env_block(env);
        spawn.cols = request.cols;
        spawn.rows = request.rows;
        spawn.console = kp::Console::Unix;
        brain->sink().send(spawn);
        const uint64_t number = request.number;
        brain->ask_keeper(number, kp::Question::Pids, [weak, number](std::vector<uint64_t> pids) {
            started(weak, number, pids);
        });
    }
}

}  // namespace brisel_mux::serve::verbs
