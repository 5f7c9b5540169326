// The exchange with the successor, from the check of its program file to
// its Ready.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "brisel_mux/keeper/handoff/hand.hpp"
#include "os/instance.hpp"
#include "os/process.hpp"
#include "os/sys.hpp"

namespace brisel_mux::keeper::handoff {

namespace kh = mux_proto::kh;
namespace kp = mux_proto::kp;
using base::log::Level;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";

// Removes the hand-off socket's file when the exchange ends.
struct Unlink {
    std::string path;
    ~Unlink() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove(path, ignored);
    }
};

// One record of the successor's, with what went wrong in the hand-off's
// own words.
base::Result<Received, std::string> read_successor_record(KhLink& link, const Watch& watch,
                                                          kh::HandingSide& machine) {
    auto got = link.read_record();
    if (!got) {
        if (const auto* io = std::get_if<base::Error>(&got.error())) {
            return base::fail_with(watch.failure(*io));
        }
        return base::fail_with(machine.unreadable(std::get<mux_proto::DecodeError>(got.error())));
    }
    if (!*got) {
        std::string hung = machine.hung_up();
        return base::fail_with(watch.reason().value_or(std::move(hung)));
    }
    return std::move(**got);
}

// Tells the successor why it is turned away; the exchange fails with the
// same words.
tl::unexpected<std::string> refuse_successor(KhLink& link, std::string text) {
    (void)link.write_record(kh::Refused{text});
    return base::fail_with(std::move(text));
}

// Waits for the successor to dial. Other processes of this user that
// reach the socket are turned away; the watch ends the wait.
base::Result<std::shared_ptr<os::pipe::PipeConn>, std::string> accept_successor(
    os::pipe::PipeServer& server, const Watch& watch, pid_t successor) {
    for (;;) {
        auto conn = server.accept();
        if (!conn) return base::fail_with(watch.failure(conn.error()));
        auto peer = conn->peer_pid();
        if (peer && *peer == successor) {
            return std::make_shared<os::pipe::PipeConn>(std::move(*conn));
        }
        BRISEL_LOG(Level::Warn, LOG_TARGET,
                   "keeper handoff: a connection from {} is not the successor (pid {}); closed",
                   peer ? fmt::format("pid {}", *peer) : std::string("an unknown process"),
                   successor);
    }
}

}  // namespace

base::Result<size_t, base::Error> send_state(
    KhLink& link, kh::HandingSide& machine, kh::Manifest manifest, const FdBatch& manifest_fds,
    const std::vector<std::shared_ptr<pane::Pane>>& panes) {
    std::vector<std::vector<int>> fds;
    fds.reserve(panes.size() + 1);
    fds.emplace_back(manifest_fds.fds().begin(), manifest_fds.fds().end());
    std::vector<kh::Pane> records;
    records.reserve(panes.size());
    for (const auto& pane : panes) {
        FdBatch batch;
        records.push_back(pane->handoff_record(batch));
        fds.emplace_back(batch.fds().begin(), batch.fds().end());
    }
    const base::Bytes frames = machine.send_panes(std::move(manifest), records);
    if (auto sent = link.write_each(frames, fds); !sent) return base::fail(sent.error());
    return frames.size();
}

base::Result<void, std::string> Runner::freeze_all(HandingState& state) {
    base::Clock& clock = *seams_.clock;
    const auto started = clock.now();
    size_t live = 0;
    for (const auto& pane : ctx_.dispatcher->panes()) {
        auto frozen = pane->freeze();
        // A pane whose freeze failed may be half frozen: the undo thaws it.
        state.frozen.push_back(pane);
        if (!frozen) return base::fail_with(frozen.error());
        if (!*frozen) ++live;
    }
    const auto took = std::chrono::duration<double, std::milli>(clock.now() - started);
    BRISEL_LOG(Level::Info, LOG_TARGET, "keeper handoff: {} panes frozen ({} live) in {:.1f} ms",
               state.frozen.size(), live, took.count());
    return {};
}

void Runner::await_mark(uint64_t conn, pid_t successor) {
    auto& outbox = ctx_.dispatcher->outbox();
    if (conn == 0 || !outbox.holds(conn)) return;
    {
        std::lock_guard lock(mark_mu_);
        mark_seen_ = false;
    }
    mark_wait_.store(true);
    outbox.send_to(conn,
                   kp::HandoffState{kp::HANDOFF_UNDER_WAY, "", static_cast<uint32_t>(successor)});
    std::unique_lock lock(mark_mu_);
    if (!mark_cv_.wait_for(lock, seams_.mark_wait, [&] { return mark_seen_; })) {
        BRISEL_LOG(Level::Warn, LOG_TARGET,
                   "keeper handoff: the brain wrote no mark within {} s; handing over all the same",
                   std::chrono::duration_cast<std::chrono::seconds>(seams_.mark_wait).count());
    }
}

base::Result<pid_t, std::string> Runner::hand_off(HandingState& state, const Request& request) {
    if (!ctx_.options) return base::fail_with(std::string("no configuration"));
    const KeepOptions& options = *ctx_.options;
    // The file is checked before anything is started or frozen, and the
    // successor is started from the very descriptor that was hashed.
    auto program = check_successor(request.exe, request.sha);
    if (!program) return base::fail_with(program.error());

    const kh::ConsoleId console = pane::Pane::console_id();
    base::Bytes nonce(kh::NONCE_LEN);
    if (auto drawn = os::random_bytes(nonce); !drawn) {
        return base::fail_with(drawn.error().message());
    }

    // The private socket, owner-only in the owner-only instance folder.
    const std::string path = os::net::handoff_socket(ctx_.lock->path().parent_path(), nonce);
    auto bound = os::pipe::PipeServer::bind(path, *ctx_.lock);
    if (!bound) return base::fail_with(bound.error().message());
    Unlink unlink{path};
    auto server = std::make_shared<os::pipe::PipeServer>(std::move(*bound));

    const auto argv = successor_argv(options, request.exe, base::to_hex(nonce),
                                     ctx_.brain->command(), request.args);
    auto successor = seams_.start(*program, argv);
    if (!successor) return base::fail_with(successor.error());
    state.successor = *successor;
    const pid_t pid = state.successor->pid();
    state.watch = std::make_shared<Watch>(state.successor, *seams_.clock, seams_.take_within);
    set_watch(state.watch);
    Watch& watch = *state.watch;
    BRISEL_LOG(Level::Info, LOG_TARGET, "keeper handoff: successor pid {} started from {}", pid,
               request.exe);
    auto& outbox = ctx_.dispatcher->outbox();
    outbox.send_to(request.conn,
                   kp::HandoffState{kp::HANDOFF_STARTED, request.exe, static_cast<uint32_t>(pid)});

    // The successor dials and greets.
    watch.attach(server);
    auto conn = accept_successor(*server, watch, pid);
    if (!conn) return base::fail_with(conn.error());
    watch.attach(*conn);
    KhLink link(*conn);
    if (auto ok = link.write_magic(); !ok) return base::fail_with(watch.failure(ok.error()));
    if (auto ok = link.read_magic(); !ok) return base::fail_with(watch.failure(ok.error()));
    kh::HandingSide machine(nonce, static_cast<uint32_t>(pid), console);
    auto hello = read_successor_record(link, watch, machine);
    if (!hello) return base::fail_with(hello.error());
    auto agreed = machine.greet(hello->record);
    if (!agreed) return refuse_successor(link, agreed.error());
    const auto* h = hello->record.get<kh::Hello>();
    BRISEL_LOG(Level::Info, LOG_TARGET, "keeper handoff: successor {} (pid {}) dialled, KH {}",
               h->keeper_version, pid, *agreed);

    // From here on the keeper holds still: the supervisor leaves the brain
    // be, and every record a brain sends is held for the successor. The
    // hold is switched where the gate cannot be inside a record, so every
    // record before it has been carried out whole.
    ctx_.brain->begin_handoff();
    state.brain_told = true;
    ctx_.dispatcher->upgrades().exclusive([&] {
        std::lock_guard lock(hold_mu_);
        holding_ = true;
        (void)held_.take_all();
        overflow_.clear();
    });
    state.records_held = true;
    if (!ctx_.dispatcher->wait_for_starts(STARTS_WAIT)) {
        return refuse_successor(link, "pane starts were still running");
    }
    state.instance_taken = true;
    if (ctx_.accept != nullptr && !ctx_.accept->pause(PAUSE_WAIT)) {
        return base::fail_with(std::string("the keeper pipe had no waiting instance to hand over"));
    }

    if (auto frozen = freeze_all(state); !frozen) return base::fail_with(frozen.error());
    const auto frozen_at = seams_.clock->now();

    // The instance's descriptors: its lock, the keeper socket, the live
    // brain, then the clients' three listeners last.
    FdBatch fds;
    kh::Manifest manifest;
    manifest.token.assign(ctx_.token.begin(), ctx_.token.end());
    manifest.boot_id = ctx_.boot_id;
    manifest.instance = options.instance.name();
    manifest.mutex = fds.add(ctx_.lock->fd());
    manifest.listener = fds.add(ctx_.keeper_listener);
    const auto command = ctx_.brain->command();
    std::optional<os::process::Process> brain;
    if (command) {
        manifest.brain = kh::BrainCommand{command->program.string(), command->args};
        if (auto brain_pid = outbox.live_client_pid()) {
            auto opened = os::process::open(static_cast<pid_t>(*brain_pid));
            if (!opened) {
                BRISEL_LOG(Level::Warn, LOG_TARGET,
                           "keeper handoff: the brain (pid {}) cannot be opened: {}", *brain_pid,
                           opened.error().message());
            } else {
                brain.emplace(std::move(*opened));
                manifest.brain_process = fds.add(brain->pidfd());
                manifest.brain_pid = *brain_pid;
            }
        }
    }
    if (auto listeners = ctx_.brain->listeners()) {
        for (int fd : listeners->fds()) (void)fds.add(fd);
    }
    auto sent = send_state(link, machine, std::move(manifest), fds, state.frozen);
    if (!sent) return base::fail_with(watch.failure(sent.error()));
    BRISEL_LOG(Level::Info, LOG_TARGET,
               "keeper handoff: {} panes ({} bytes of state) sent to the successor",
               state.frozen.size(), *sent);

    auto taken = read_successor_record(link, watch, machine);
    if (!taken) return base::fail_with(taken.error());
    if (auto ok = machine.reply(taken->record); !ok) return base::fail_with(ok.error());
    watch.rearm(seams_.ready_within);
    await_mark(request.conn, pid);
    if (auto why = watch.reason()) return base::fail_with(*why);

    size_t count = 0;
    base::Bytes held;
    {
        std::lock_guard lock(hold_mu_);
        held = held_.take_for_commit(&count);
    }
    if (auto ok = link.write_frames(machine.commit(std::move(held))); !ok) {
        return base::fail_with(watch.failure(ok.error()));
    }
    const auto frozen_for =
        std::chrono::duration<double, std::milli>(seams_.clock->now() - frozen_at);
    BRISEL_LOG(Level::Info, LOG_TARGET,
               "keeper handoff: the panes stood frozen {:.1f} ms until the Commit",
               frozen_for.count());
    auto ready = read_successor_record(link, watch, machine);
    if (!ready) return base::fail_with(ready.error());
    if (auto ok = machine.ready(ready->record); !ok) return base::fail_with(ok.error());
    BRISEL_LOG(Level::Info, LOG_TARGET,
               "keeper handoff: the successor (pid {}) has taken every pane, and {} records held "
               "meanwhile",
               pid, count);
    return pid;
}

}  // namespace brisel_mux::keeper::handoff
