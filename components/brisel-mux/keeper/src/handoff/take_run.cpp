// The successor keeper's side of a hand-off: the conversation with the
// keeper handing over, and serving in its place afterwards.
//
// Every descriptor received lives in the record it came with (`Received`)
// until something of ours takes a copy; whatever is not taken is closed
// when the record goes, so a take-over that fails leaves nothing open.
#include <chrono>
#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/handoff/hand.hpp"
#include "brisel_mux/keeper/handoff/take.hpp"
#include "brisel_mux/keeper/handoff/transport.hpp"
#include "os/digest.hpp"
#include "brisel_mux/keeper/pane/pane.hpp"
#include "brisel_mux/keeper/test_faults.hpp"
#include "handoff/take_handed.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "os/process.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper::handoff::take {

namespace kh = mux_proto::kh;
using base::log::Level;
using handoff::KhLink;
using handoff::Received;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";

tl::unexpected<std::string> failure(std::string text) {
    return base::fail_with(std::move(text));
}

// One record from the keeper handing over, with its descriptors.
base::Result<Received, std::string> read_keeper_record(KhLink& link, kh::TakingSide& machine) {
    auto got = link.read_record();
    if (!got) {
        return failure(std::visit([](const auto& e) { return e.message(); }, got.error()));
    }
    if (!*got) return failure(machine.hung_up());
    return std::move(**got);
}

[[noreturn]] void fault_exit(const std::string& line) {
    BRISEL_LOG(Level::Warn, LOG_TARGET, "{}", line);
    std::_Exit(FAULT_EXIT_CODE);
}

struct Adopted {
    std::vector<std::shared_ptr<pane::Pane>> panes;  // in the order they came
    size_t live = 0;                                 // of them, not exited
};

// Reads the Manifest's panes and adopts each into `keeper`'s table. A pane
// that cannot be adopted is remembered in `machine` (the first only), and
// the remaining records are still read; nothing more is adopted after it.
base::Result<Adopted, std::string> adopt_panes(KhLink& link, kh::TakingSide& machine,
                                               Keeper& keeper, base::Clock& clock) {
    Adopted out;
    while (machine.panes_left() > 0) {
        auto got = read_keeper_record(link, machine);
        if (!got) return failure(got.error());
        auto record = machine.pane(std::move(got->record));
        if (!record) return failure(record.error());
        if (machine.failure()) continue;
        const uint64_t id = record->pane_id;
        const bool live = !record->exited;
        // The pane says itself why it cannot be adopted, if it cannot.
        auto pane = pane::Pane::adopt(std::move(*record), *got, keeper.outbox, clock);
        if (!pane) {
            machine.pane_failed(id, pane.error());
            continue;
        }
        if (!keeper.dispatcher->adopt(*pane)) {
            machine.pane_failed(id, "a pane of this id came before");
            continue;
        }
        out.panes.push_back(std::move(*pane));
        if (live) ++out.live;
    }
    return out;
}

base::Result<Token, std::string> token_of(const kh::Manifest& manifest) {
    if (manifest.token.size() != TOKEN_LEN) {
        return failure(fmt::format("the keeper handing over sent a token of {} bytes, not {}",
                                   manifest.token.size(), TOKEN_LEN));
    }
    Token token{};
    std::copy(manifest.token.begin(), manifest.token.end(), token.begin());
    return token;
}

std::optional<BrainCommand> brain_command(const std::optional<kh::BrainCommand>& sent) {
    if (!sent) return std::nullopt;
    return BrainCommand{sent->program, sent->args};
}

// The keeper state as a fresh start makes it, with the token and boot id
// of the keeper before and the next brain started from this build.
base::Result<std::shared_ptr<Keeper>, std::string> keeper_state(const KeepOptions& options,
                                                                const Params& params,
                                                                const kh::Manifest& manifest) {
    auto token = token_of(manifest);
    if (!token) return failure(token.error());
    auto slot = std::make_shared<BrainSlot>(rebase_brain_command(brain_command(manifest.brain)));
    records::Config panes;
    panes.start.instance = options.instance.name();
    if (spawn_delay()) panes.start.delay = sleep_for_spawn_delay;
    auto keeper =
        std::make_shared<Keeper>(options.instance, options.state_dir, params.places.keeper, *token,
                                 manifest.boot_id, slot, std::move(panes));
    keeper->any_brain = options.any_brain;
    return keeper;
}

}  // namespace

std::optional<BrainCommand> rebase_brain_command(std::optional<BrainCommand> before) {
    if (!before) return std::nullopt;
    BrainCommand after = BrainCommand::on_own_build(*before);
    if (!(after == *before)) {
        BRISEL_LOG(Level::Info, LOG_TARGET, "the next brain starts from this keeper's build: {}",
                   after.program.string());
    }
    return after;
}

base::Result<TakenInstance, std::string> receive(const KeepOptions& options, const Params& params) {
    base::Clock& clock = *params.clock;
    const auto started = clock.now();
    const auto fault = options.handoff_fault;

    // Dial the keeper handing over and greet it.
    const std::string path = os::net::handoff_socket(params.places.dir, params.nonce);
    auto dialled = os::pipe::PipeConn::connect(path, params.dial_limit, clock);
    if (!dialled) {
        return failure("cannot reach the keeper handing over: " + dialled.error().message());
    }
    KhLink link(std::make_shared<os::pipe::PipeConn>(std::move(*dialled)));
    kh::TakingSide machine(params.nonce, static_cast<uint32_t>(os::process::own_pid()),
                           std::string(KEEPER_VERSION), pane::Pane::console_id());
    if (auto ok = link.write_magic(); !ok) return failure(ok.error().message());
    if (auto ok = link.write_record(machine.hello()); !ok) return failure(ok.error().message());
    if (fault == HandoffFault::DieAfterHello) {
        fault_exit("handoff fault die-after-hello: exiting");
    }

    // The Manifest, then the panes.
    if (auto ok = link.read_magic(); !ok) return failure(ok.error().message());
    auto first = read_keeper_record(link, machine);
    if (!first) return failure(first.error());
    auto sent = machine.manifest(first->record);
    if (!sent) return failure(sent.error());
    const kh::Manifest manifest = **sent;
    auto keeper = keeper_state(options, params, manifest);
    if (!keeper) return failure(keeper.error());
    auto adopted = adopt_panes(link, machine, **keeper, clock);
    if (!adopted) return failure(adopted.error());
    if (machine.failure()) {
        std::string words = *machine.failure();
        (void)link.write_record(machine.answer());
        return failure(std::move(words));
    }
    const size_t count = adopted->panes.size();
    if (fault == HandoffFault::DieAfterManifest) {
        fault_exit(
            fmt::format("handoff fault die-after-manifest: exiting with {} panes held", count));
    }
    if (fault == HandoffFault::NeverReady) {
        BRISEL_LOG(Level::Warn, LOG_TARGET,
                   "handoff fault never-ready: holding {} panes and saying nothing", count);
        // Silent, but not deaf: the keeper handing over sends nothing before
        // a Ready, so the read ends only when it dies or gives up, and then
        // nobody is left to hold the panes for.
        auto after = read_keeper_record(link, machine);
        if (!after) return failure(after.error());
        return failure("the keeper handing over sent a record before the Ready");
    }

    // The instance's kernel objects, all taken before the answer: once the
    // keeper before has its Taken, it hands over the records it held.
    auto handed = take_handed(*first, manifest, params.places);
    if (!handed) return failure(handed.error());
    auto& slot = *(*keeper)->brain;
    if (handed->brain) slot.adopt_running(std::move(*handed->brain));
    slot.set_listeners(
        std::make_shared<const os::listen_fds::Listeners>(std::move(handed->listeners)));
    if (auto ok = link.write_record(machine.answer()); !ok) return failure(ok.error().message());

    // The Commit: the records the brains sent meanwhile.
    auto commit = read_keeper_record(link, machine);
    if (!commit) return failure(commit.error());
    auto held = machine.commit(commit->record);
    if (!held) return failure(held.error());
    for (const auto& e : held->unreadable) {
        BRISEL_LOG(Level::Warn, LOG_TARGET, "{}", kh::held_unreadable_words(e));
    }
    const size_t held_count = held->records.size();
    (*keeper)->hold_for_next_brain(std::move(held->records));

    // From here on this keeper serves: brains that dial keeper.sock reach
    // it, and its panes run.
    auto server = bind_over(params.places.keeper, handed->lock);
    if (!server) {
        return failure(
            fmt::format("cannot serve {}: {}", params.places.keeper, server.error().message()));
    }
    for (const auto& pane : adopted->panes) pane->begin();
    if (auto ok = link.write_record(machine.ready()); !ok) return failure(ok.error().message());

    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    BRISEL_LOG(Level::Info, LOG_TARGET,
               "took over {} panes ({} live) and {} held records from the keeper before in {} "
               "ms; serving KP on {}",
               count, adopted->live, held_count, ms, params.places.keeper);
    return TakenInstance{std::move(*keeper), std::move(*server), std::move(handed->lock),
                         std::move(handed->keeper_listener)};
}

base::Status serve(TakenInstance& taken, const KeepOptions& options) {
    const auto& keeper = taken.keeper;
    // This keeper may be handed on in turn; the accept loop parks while
    // that runs.
    auto accept_gate = AcceptGate::make();
    if (!accept_gate) return base::fail(accept_gate.error());
    handoff::Runner handing(
        handoff::Context::of(options, *keeper, taken.lock, taken.server.fd(), accept_gate->get()));
    if (keeper->upgrades) keeper->upgrades->set_gate(&handing);

    if (auto sha = os::thread::NamedThread::start("own sha", [] { (void)os::own_sha(); })) {
        sha->detach();
    }
    auto supervisor = os::thread::NamedThread::start(
        "brain supervisor",
        [slot = keeper->brain, instance = keeper->instance, dir = keeper->state_dir,
         pipe = keeper->keeper_pipe] { slot->supervise(instance, dir, pipe); });
    if (!supervisor) {
        BRISEL_LOG(Level::Error, LOG_TARGET, "failed to spawn thread");
        std::abort();
    }
    supervisor->detach();
    serve_kp_gated(keeper, taken.server, accept_gate->get());
    return {};
}

}  // namespace brisel_mux::keeper::handoff::take
