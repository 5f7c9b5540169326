// Start-up of a brain. Kept apart from the rest of the run module: it is the
// one piece that needs the whole brain, and only the program calls it.
#include "brisel_mux/serve/run/run.hpp"

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/compat.hpp"
#include "brisel_mux/serve/idle.hpp"
#include "brisel_mux/serve/listen.hpp"
#include "brisel_mux/serve/out.hpp"
#include "brisel_mux/serve/run/accept_side.hpp"
#include "brisel_mux/serve/run/attach.hpp"
#include "brisel_mux/serve/run/clients.hpp"
#include "brisel_mux/serve/run/exit.hpp"
#include "brisel_mux/serve/run/keeper_reader.hpp"
#include "brisel_mux/serve/run/keeper_watch.hpp"
#include "brisel_mux/serve/run/kp_pipe.hpp"
#include "brisel_mux/serve/run/listener.hpp"
#include "brisel_mux/serve/run/startup.hpp"
#include "brisel_mux/serve/run/threads.hpp"
#include "brisel_mux/serve/run/token.hpp"
#include "brisel_mux/serve/upgrade.hpp"
#include "os/digest.hpp"
#include "os/listen_fds.hpp"
#include "os/log_file.hpp"
#include "os/process.hpp"
#include "os/sys.hpp"

namespace brisel_mux::serve::run {

namespace {

using brain::Brain;

// The three listeners the variables name, or the sentence that ends the
// start naming the first variable that names none.
base::Result<os::listen_fds::Listeners> adopt_listeners(const os::net::Endpoints& places,
                                                        const std::string& instance) {
    std::string asked;
    auto adopted = os::listen_fds::adopt(places, [&asked](std::string_view name) {
        asked = std::string(name);
        return os::listen_fds::from_environment(name);
    });
    if (adopted) return adopted;
    BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "{}", adopted.error().message());
    return base::fail(base::Error::other(
        fmt::format("{} names no listening socket of instance {}: a brain is started by its keeper "
                    "(brisel-mux keep), which hands it the instance's sockets",
                    asked, instance)));
}

base::Error failed(std::string text) {
    return base::Error::other(std::move(text));
}

// What the idle watch reads of a brain it holds weakly.
class BrainIdleProbe final : public idle::IdleProbe {
public:
    BrainIdleProbe(std::weak_ptr<Brain> brain, std::shared_ptr<Connections> connections)
        : brain_(std::move(brain)), connections_(std::move(connections)) {}
    void wait_committed() override {}
    bool superseded() override {
        auto brain = brain_.lock();
        return !brain || brain->superseded();
    }
    size_t open_clients() override { return connections_->open_count(); }
    size_t live_panes() override {
        auto brain = brain_.lock();
        return brain ? brain->panes().size() : 0;
    }
    bool any_pane_awake() override {
        auto brain = brain_.lock();
        return brain && brain->any_pane_awake();
    }
    // No state store yet: nothing to settle.
    std::optional<bool> settle(std::chrono::milliseconds) override { return std::nullopt; }

private:
    std::weak_ptr<Brain> brain_;
    std::shared_ptr<Connections> connections_;
};

// The clocks hold the brain weakly and end once it is gone or superseded.
ClockHooks clock_hooks(const std::shared_ptr<Brain>& brain) {
    std::weak_ptr<Brain> weak = brain;
    return ClockHooks{
        .wait_committed = [] {},
        .superseded =
            [weak] {
                auto held = weak.lock();
                return !held || held->superseded();
            },
        .frozen = [] { return false; },
    };
}

}  // namespace

base::Status run(const ServeOptions& options) {
    // 1. The fault gate; the faults themselves act only in a candidate.
    if (auto gate = fault_gate(options.instance.name(), options.candidate_fault); !gate) {
        return gate;
    }
    // 2. The log.
    auto logger = os::open_log(options.log);
    if (!logger) return base::fail(logger.error());
    (void)base::log::set_logger(*logger);
    os::ignore_sigpipe();

    // 3. Candidacy.
    auto candidacy = read_candidacy(os::listen_fds::from_environment(CANDIDATE_VAR));
    if (!candidacy) return base::fail(candidacy.error());
    const bool candidate = candidacy->has_value();

    // 4.
    BRISEL_LOG(base::log::Level::Info, LOG_TARGET,
               "brain {} of instance `{}` starting{}; keeper at {}", BRAIN_VERSION,
               options.instance.name(), candidate ? " as an upgrade's candidate" : "",
               options.keeper_pipe);
    if (candidate) return base::fail(failed("this brain cannot run as an upgrade's candidate yet"));

    // The listeners the keeper hands every brain it starts. A brain never
    // binds, unlinks or renames a served name: one started by hand finds
    // none and stops here, before it reads the token.
    auto places = os::net::endpoints(options.instance);
    if (!places) {
        return base::fail(
            failed("where this instance's endpoints are: " + places.error().message()));
    }
    auto listeners = adopt_listeners(*places, options.instance.name());
    if (!listeners) return base::fail(listeners.error());

    // 5. The token stays in memory, for attaching to a successor keeper.
    auto token = read_token(options.state_dir);
    if (!token) return base::fail(token.error());

    // 6, 7. Attach.
    auto attached = attach(options.keeper_pipe, *token, {});
    if (!attached) return base::fail(attached.error());
    const auto& welcome = attached->welcome;
    BRISEL_LOG(base::log::Level::Info, LOG_TARGET,
               "attached: keeper {}, KP {}, build {}, boot {}, {} panes", welcome.keeper_version,
               welcome.kp, build_text(welcome.keeper_sha), welcome.boot_id, welcome.panes.size());

    // 9. The brain's boot id.
    std::array<uint8_t, 16> boot_bytes{};
    if (auto drawn = os::random_bytes(boot_bytes); !drawn) return base::fail(drawn.error());
    const std::string boot_id = base::to_hex(boot_bytes);

    // 10. The sink. A hand-off that holds too much ends the brain; the brain
    // is made below, so the pipe reaches it through this slot.
    auto brain_slot = std::make_shared<std::weak_ptr<Brain>>();
    auto pipe = std::make_shared<KpPipe>(attached->conn, [brain_slot](const std::string& reason) {
        if (auto brain = brain_slot->lock()) brain->keeper_lost(reason);
        lose_keeper(keeper_lost_gate(), false, reason, end_process, park_forever);
    });
    auto sink = std::make_shared<upgrade::HoldingSink>(pipe);

    // 11. The brain.
    auto facts = brain::KeeperFacts::from_welcome(welcome);
    if (!facts) return base::fail(failed("the keeper's Welcome could not be read"));
    brain::BrainOptions brain_options;
    brain_options.tuning.compact_after = options.compact_after;
    auto opened = Brain::open(sink, brain_options, facts->first, options.instance.name(), boot_id,
                              options.state_dir);
    if (!opened) return base::fail(opened.error());
    std::shared_ptr<Brain> brain = std::move(*opened);
    *brain_slot = brain;

    // 12. The program's own digest, in the background.
    std::weak_ptr<Brain> weak = brain;
    spawn_named("binary sha", [weak] {
        binary_sha([] { return os::own_sha(); },
                   [weak](std::string sha) {
                       if (auto held = weak.lock()) held->set_binary_sha(std::move(sha));
                   });
    });

    // 14, 15. The hook environment.
    auto own_path = os::process::own_executable();
    if (!own_path) {
        return base::fail(failed("no path to this executable: " + own_path.error().message()));
    }
    brain->set_hook_env(places->compat_name, own_path->string());

    // 16. The keeper's panes.
    brain->adopt(std::move(facts->second));

    // 17. The gates and the connection list.
    auto brain_gate = std::make_shared<listen::ListenGate>();
    auto connections = std::make_shared<Connections>();

    // 18. The compat endpoint. The peers listener waits for the letters
    // relay.
    auto compat_gate = std::make_shared<listen::ListenGate>();
    start_listener("compat endpoint",
                   std::make_shared<os::pipe::PipeServer>(std::move(listeners->compat)),
                   compat_gate, [brain](os::pipe::PipeServer& server, listen::ListenGate& gate) {
                       accept_side(server, gate, "compat endpoint",
                                   [brain](std::shared_ptr<os::pipe::PipeConn> conn) {
                                       compat::compat_client(brain, std::move(conn));
                                   });
                   });

    // 19. The clocks. The letters relay is not built yet: nothing to tick
    // and no pane waits for letters.
    spawn_named("peers clock", [hooks = clock_hooks(brain)] {
        peers_clock(hooks, base::SystemClock::instance(), [](int64_t) {});
    });
    spawn_named("letters clock", [hooks = clock_hooks(brain)] {
        letters_clock(
            hooks, base::SystemClock::instance(), [] { return std::vector<uint64_t>{}; },
            [](uint64_t) {});
    });

    // 20. The keeper watch, on the keeper connection's peer.
    auto watch = start_watch(attached->conn->peer_pid());
    if (watch) {
        spawn_named("keeper watch", [watch, hooks = clock_hooks(brain), weak] {
            keeper_watch_loop(*watch, base::SystemClock::instance(), hooks.superseded,
                              [weak](const std::string& reason) {
                                  if (auto held = weak.lock()) held->keeper_lost(reason);
                              });
        });
    }

    // 21. The keeper reader.
    ReaderLinks links{
        .conn = attached->conn,
        .outgoing = pipe,
        .watch = watch,
        .attach_successor = [pipe_name = options.keeper_pipe,
                             token = *token]() { return attach(pipe_name, token, {}); },
    };
    ReaderHooks hooks{
        .on_record =
            [brain](mux_proto::kp::Record record) { return brain->on_keeper(std::move(record)); },
        .lost = [brain](const std::string& reason) { brain->keeper_lost(reason); },
        .wait_for_room = [brain] { brain->backlog().wait_for_room(); },
        .handed_over = {},
    };
    spawn_named("keeper reader", [links = std::move(links), hooks = std::move(hooks)]() mutable {
        keeper_reader(std::move(links), std::move(hooks));
    });

    // 22. The idle exit.
    if (options.idle_exit) {
        auto probe = std::make_shared<BrainIdleProbe>(brain, connections);
        spawn_named("idle", [probe, limit = *options.idle_exit] {
            run::idle(*probe, base::SystemClock::instance(), limit, end_process);
        });
    }

    // 23. Versions (recorded nowhere yet), then the brain socket's accept
    // loop on this thread. The peers listener stays held here for the
    // letters relay.
    spawn_named("versions", [] { versions(base::SystemClock::instance(), [] {}); });
    BRISEL_LOG(base::log::Level::Info, LOG_TARGET, "serving decks on {}", places->brain);
    accept_clients(std::move(listeners->brain), *brain_gate, brain, connections);
    park_forever();
}

}  // namespace brisel_mux::serve::run
