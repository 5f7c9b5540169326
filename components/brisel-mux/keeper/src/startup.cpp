#include "brisel_mux/keeper/startup.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "brisel_mux/keeper/brain_link/accept.hpp"
#include "brisel_mux/keeper/handoff/accept_pause.hpp"
#include "brisel_mux/keeper/handoff/hand.hpp"
#include "brisel_mux/keeper/handoff/take.hpp"
#include "brisel_mux/keeper/test_faults.hpp"
#include "os/conpty.hpp"
#include "os/digest.hpp"
#include "os/fs.hpp"
#include "os/job.hpp"
#include "os/lock.hpp"
#include "os/log_file.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"
#include "os/sys.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper {

namespace fs = std::filesystem;
using base::log::Level;
using Kind = KeepOutcome::Kind;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";
constexpr uint32_t KILL_ON_JOB_CLOSE = 0x2000;
constexpr std::string_view JOB_HINT =
    "start it with `brisel-mux launch`, which starts it outside such a job";

KeepOutcome outcome(Kind kind, std::string message) {
    return KeepOutcome{kind, std::move(message)};
}

KeepOutcome failed(std::string message) {
    return outcome(Kind::Failed, std::move(message));
}

// The console this keeper's panes run on. Panes here run on
// pseudo-terminals; the Windows pseudoconsole choices have no meaning and
// are only reported.
void choose_console(const KeepOptions& options) {
    const char* conpty = std::getenv("BRISEL_MUX_CONPTY");
    if (conpty != nullptr && std::string_view(conpty) == "inbox") {
        BRISEL_LOG(Level::Info, LOG_TARGET, "BRISEL_MUX_CONPTY=inbox: {}", os::conpty::UNAVAILABLE);
    }
    if (options.conpty_passthrough) {
        BRISEL_LOG(Level::Info, LOG_TARGET, "--conpty-passthrough: {}", os::conpty::UNAVAILABLE);
    }
    BRISEL_LOG(Level::Info, LOG_TARGET, "console: Unix");
}

// `keep --adopt`: the keeper before holds the instance lock and hands it
// over with everything else, so this keeper takes no lock of its own.
KeepOutcome take_handoff(const KeepOptions& options, const os::net::Endpoints& places) {
    if (auto made = make_state_dir(options.state_dir); !made) {
        return failed(fmt::format("cannot make the state directory {}: {}",
                                  options.state_dir.string(), made.error().message()));
    }
    choose_console(options);
    handoff::take::Params params;
    params.nonce = *options.adopt_nonce;
    params.places = places;
    auto taken = handoff::take::receive(options, params);
    if (!taken) return failed(taken.error());
    if (auto served = handoff::take::serve(*taken, options); !served) {
        return failed(served.error().message());
    }
    return outcome(Kind::Ended, {});
}

}  // namespace

KeepOutcome run(const KeepOptions& options) {
    // The log.
    auto logger = os::open_log(options.log, os::LogEcho::StandardError);
    if (!logger) return failed(logger.error().message());
    base::log::set_logger(*logger);

    // No thread runs yet: the control variables leave this process's
    // environment, so nothing the keeper starts inherits them by accident.
    for (auto name : CONTROL_VARIABLES) os::process::remove_own_variable(std::string(name));

    if (auto delay = spawn_delay()) {
        BRISEL_LOG(Level::Info, LOG_TARGET,
                   "--spawn-delay: every pane start sleeps SpawnDelay {{ in_create_process: {}, "
                   "ms: {} }} (a test instrument)",
                   delay->in_create_process, delay->ms);
    }
    BRISEL_LOG(Level::Info, LOG_TARGET, "keeper {} of instance `{}` starting in {}{}",
               KEEPER_VERSION, options.instance.name(), options.state_dir.string(),
               options.adopt_nonce ? ", to take over from the keeper that started it" : "");

    // A job that would take the panes down with the keeper's starter.
    if (auto limits = os::job::own_job_limits(); limits && (*limits & KILL_ON_JOB_CLOSE)) {
        return outcome(Kind::Refused,
                       fmt::format("this keeper runs inside a job that kills its processes when "
                                   "it closes, and every pane it made would die with it (proto "
                                   "E5); it refuses to hold panes - {}",
                                   JOB_HINT));
    }

    // The instance lock, in the instance folder beside the sockets.
    auto places = os::net::endpoints(options.instance);
    if (!places) return failed("the keeper's mutex: " + places.error().message());
    if (auto dir = os::make_instance_dir(places->dir); !dir) {
        return failed("the keeper's mutex: " + dir.error().message());
    }
    if (options.adopt_nonce) {
        auto held = os::InstanceLock::held(places->lock);
        if (!held) return failed("the keeper's mutex: " + held.error().message());
        if (!*held) {
            return failed(fmt::format("no keeper of instance `{}` is running to take over from",
                                      options.instance.name()));
        }
        return take_handoff(options, *places);
    }
    auto lock = os::InstanceLock::acquire(places->lock);
    if (!lock) {
        if (lock.error().kind() == base::ErrorKind::AlreadyExists) {
            return outcome(Kind::AlreadyRunning,
                           fmt::format("a keeper of instance `{}` is already running",
                                       options.instance.name()));
        }
        return failed("the keeper's mutex: " + lock.error().message());
    }

    // Who we are, and the state folder.
    auto sid = os::user_sid();
    if (!sid) return failed("the user's SID: " + sid.error().message());
    if (auto made = make_state_dir(options.state_dir); !made) {
        return failed(fmt::format("cannot make the state directory {}: {}",
                                  options.state_dir.string(), made.error().message()));
    }

    // A fresh token over the old one, and the boot id.
    Token token{};
    if (auto ok = os::random_bytes(token); !ok) return failed(ok.error().message());
    const std::string token_hex = base::to_hex(token);
    if (auto ok = os::write_owner_only(options.state_dir / TOKEN_FILE, base::as_bytes(token_hex));
        !ok) {
        return failed("the token: " + ok.error().message());
    }
    std::array<uint8_t, BOOT_ID_LEN> boot{};
    if (auto ok = os::random_bytes(boot); !ok) return failed(ok.error().message());

    choose_console(options);

    // The clients' listeners: the keeper owns them, so they outlive every
    // brain, and each brain it starts serves a copy. They come before the
    // keeper socket, so whoever sees the keeper serving (a launcher, a test)
    // finds them listening too.
    auto listeners = os::listen_fds::open(*places, *lock);
    if (!listeners) return failed(listeners.error().message());
    BRISEL_LOG(Level::Info, LOG_TARGET, "listening for clients on {}, {} and {}", places->brain,
               places->peers, places->compat);

    // The keeper socket.
    auto server = os::pipe::PipeServer::bind(places->keeper, *lock);
    if (!server) {
        return failed(
            fmt::format("cannot create {} (is another keeper of this instance holding "
                        "it?): {}",
                        places->keeper, server.error().message()));
    }

    // The brain slot and its supervisor.
    auto slot = std::make_shared<BrainSlot>(options.brain);
    slot->set_listeners(std::make_shared<const os::listen_fds::Listeners>(std::move(*listeners)));
    records::Config panes;
    panes.start.instance = options.instance.name();
    if (spawn_delay()) panes.start.delay = sleep_for_spawn_delay;
    auto keeper = std::make_shared<Keeper>(options.instance, options.state_dir, places->keeper,
                                           token, base::to_hex(boot), slot, std::move(panes));
    keeper->any_brain = options.any_brain;
    if (options.any_brain) {
        BRISEL_LOG(Level::Warn, LOG_TARGET,
                   "--any-brain: any process of this user may attach as the brain (a test "
                   "instrument)");
    }
    // A brain may hand this keeper over to a successor keeper; the accept
    // loop parks while that runs.
    auto accept_gate = AcceptGate::make();
    if (!accept_gate) return failed(accept_gate.error().message());
    handoff::Runner handing(
        handoff::Context::of(options, *keeper, *lock, server->fd(), accept_gate->get()));
    if (keeper->upgrades) keeper->upgrades->set_gate(&handing);

    // Threads start only once nothing can fail any more: a start-up failure
    // returns to the program's exit with no thread running. The digest is
    // then ready by the time the first Welcome needs it.
    if (auto sha = os::thread::NamedThread::start("own sha", [] { (void)os::own_sha(); })) {
        sha->detach();
    }
    BRISEL_LOG(Level::Info, LOG_TARGET, "serving KP on {}", places->keeper);
    auto supervisor = os::thread::NamedThread::start(
        "brain supervisor", [slot, instance = options.instance, dir = options.state_dir,
                             pipe = places->keeper] { slot->supervise(instance, dir, pipe); });
    if (!supervisor) {
        BRISEL_LOG(Level::Error, LOG_TARGET, "failed to spawn thread");
        std::abort();
    }
    supervisor->detach();

    // Serve for the rest of the process's life; the lock stays held.
    serve_kp_gated(keeper, *server, accept_gate->get());
    return outcome(Kind::Ended, {});
}

}  // namespace brisel_mux::keeper
