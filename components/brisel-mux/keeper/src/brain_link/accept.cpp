#include "brisel_mux/keeper/brain_link/accept.hpp"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/handoff/accept_pause.hpp"
#include "os/digest.hpp"
#include "brisel_mux/keeper/upgrade/candidate_launch.hpp"
#include "mux_proto/frame.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper {

namespace kp = mux_proto::kp;
using base::log::Level;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";

// How a connection ended: with a text, or quietly.
struct Ended {
    std::string text;
};

base::Status send(os::pipe::PipeConn& conn, const kp::Record& record) {
    return conn.write_all(record.to_frame());
}

Ended refuse(os::pipe::PipeConn& conn, std::string text) {
    BRISEL_LOG(Level::Warn, LOG_TARGET, "refusing a brain: {}", text);
    (void)send(conn, kp::Refused{text});
    return Ended{std::move(text)};
}

// The records the keeper before held, carried out for the brain that just
// attached as if it had sent them first.
void carry_out_held(Keeper& keeper, uint64_t number) {
    auto held = keeper.take_held();
    if (held.empty()) return;
    BRISEL_LOG(Level::Info, LOG_TARGET,
               "brain {}: {} records the keeper before held are carried out first", number,
               held.size());
    for (auto& record : held) {
        if (auto failure = keeper.dispatcher->carry_out_held(number, std::move(record))) {
            BRISEL_LOG(Level::Warn, LOG_TARGET, "a record the keeper before held: {}", *failure);
        }
    }
}

std::optional<Ended> greet(Keeper& keeper, const std::shared_ptr<os::pipe::PipeConn>& shared,
                           uint64_t& number) {
    os::pipe::PipeConn& conn = *shared;
    if (auto ok = conn.write_all(base::as_bytes(mux_proto::MAGIC_KP)); !ok) {
        return Ended{ok.error().message()};
    }
    if (auto ok =
            mux_proto::read_magic(conn, mux_proto::MAGIC_KP, mux_proto::MAGIC_SCAN_LIMIT_PEER);
        !ok) {
        return Ended{ok.error().message()};
    }
    auto frame = mux_proto::read_frame(conn, mux_proto::mw::MAX_PAYLOAD);
    if (!frame) return Ended{frame.error().message()};
    if (!*frame) return Ended{"the brain left before its Hello"};
    auto record = kp::Record::from_frame(**frame);
    const kp::Hello* hello = record && *record ? (*record)->get<kp::Hello>() : nullptr;
    if (hello == nullptr) return refuse(conn, "the first record must be a Hello");

    auto greeting = check_hello(*hello, keeper.token);
    if (!greeting) return refuse(conn, greeting.error());
    if (auto refusal = peer_refusal(keeper, conn.peer_pid())) return refuse(conn, *refusal);

    number = ++keeper.brains;
    auto [slot, records] = outbox::make_slot(number, greeting->kp, shared);
    auto queued = slot.queued;
    kp::Welcome welcome;
    if (greeting->candidate) {
        if (keeper.upgrades == nullptr)
            return refuse(conn, "no live upgrade is waiting for a candidate");
        auto& upgrade = keeper.upgrades->upgrade();
        if (auto refusal = upgrade.attach_candidate(std::move(slot), hello->candidacy)) {
            return refuse(conn, std::move(*refusal));
        }
        BRISEL_LOG(Level::Info, LOG_TARGET,
                   "brain {} attached as the upgrade's candidate (version {}, KP {})", number,
                   hello->brain_version, greeting->kp);
        welcome.panes = upgrade.bind_candidate(number);
    } else {
        if (keeper.outbox->attach(std::move(slot))) {
            return refuse(conn, "another brain is attached");
        }
        BRISEL_LOG(Level::Info, LOG_TARGET, "brain {} attached (version {}, KP {})", number,
                   hello->brain_version, greeting->kp);
        welcome.panes = keeper.welcome_panes(number);
    }
    welcome.kp = greeting->kp;
    welcome.keeper_version = std::string(KEEPER_VERSION);
    welcome.boot_id = keeper.boot_id;
    welcome.keeper_sha = os::own_sha();
    // The writer sends the Welcome first, then whatever the outbox queues.
    auto writer = outbox::start_writer(number, std::move(welcome), std::move(records),
                                       std::move(queued), shared);
    if (!writer) {
        std::string text = "cannot start the brain's writer: " + writer.error().message();
        keeper.outbox->detach(number);
        if (greeting->candidate) keeper.upgrades->ended(number, text);
        return Ended{std::move(text)};
    }
    writer->detach();
    if (greeting->candidate) {
        keeper.upgrades->upgrade().tell_attached(number);
    } else {
        carry_out_held(keeper, number);
    }
    return std::nullopt;
}

}  // namespace

Keeper::Keeper(os::instance::Instance instance, std::filesystem::path state_dir,
               std::string keeper_pipe, Token token, std::string boot_id,
               std::shared_ptr<BrainSlot> brain, records::Config panes,
               std::unique_ptr<candidate::Launcher> launcher)
    : instance(std::move(instance)),
      state_dir(std::move(state_dir)),
      keeper_pipe(std::move(keeper_pipe)),
      token(token),
      boot_id(std::move(boot_id)),
      brain(std::move(brain)) {
    std::unique_ptr<records::Upgrades> upgrades;
    if (!this->state_dir.empty()) {
        if (!launcher) {
            launcher = std::make_unique<candidate::SlotLauncher>(
                this->brain, this->instance, this->state_dir, this->keeper_pipe);
        }
        auto made = std::make_unique<keeper_upgrades::KeeperUpgrades>(outbox, std::move(launcher),
                                                                      *panes.clock);
        this->upgrades = made.get();
        upgrades = std::move(made);
    }
    dispatcher =
        std::make_shared<records::Dispatcher>(outbox, std::move(panes), std::move(upgrades));
    if (this->upgrades != nullptr) this->upgrades->bind(*dispatcher);
}

std::vector<kp::PaneRecord> Keeper::welcome_panes(uint64_t number) {
    std::vector<kp::PaneRecord> records;
    // Listed under the start gate: a pane whose start ends meanwhile is
    // either in this list and live for the new brain, or not started yet.
    const bool settled = dispatcher->with_starts_settled(WELCOME_WAIT, [&] {
        for (const auto& pane : dispatcher->panes()) {
            auto& core = pane->core();
            // Under one hold of the pane's lock: what the record shows was
            // sent before, and everything after goes to the new brain.
            auto state = core.state();
            core.go_live(state, number);
            records.push_back(core.record(state));
        }
    });
    if (!settled) {
        BRISEL_LOG(Level::Warn, LOG_TARGET,
                   "pane starts are still running after {}s; a Welcome goes without them",
                   WELCOME_WAIT.count() / 1000);
    }
    return records;
}

void Keeper::hold_for_next_brain(std::vector<kp::Record> records) {
    std::lock_guard lock(held_mu_);
    for (auto& record : records) held_.push_back(std::move(record));
}

std::vector<kp::Record> Keeper::take_held() {
    std::lock_guard lock(held_mu_);
    return std::exchange(held_, {});
}

bool same_token(std::span<const uint8_t> given, const Token& token) {
    if (given.size() != token.size()) return false;
    // Every byte is looked at, so the time taken tells nothing of where the
    // first difference lies.
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < token.size(); ++i) diff = diff | (given[i] ^ token[i]);
    return diff == 0;
}

base::Result<Greeting, std::string> check_hello(const kp::Hello& hello, const Token& token) {
    if (!same_token(hello.token, token)) return base::fail_with<std::string>("wrong token");
    auto agreed = kp::negotiate(hello.kp_min, hello.kp_max, kp::HIGHEST_VERSION);
    if (!agreed) {
        return base::fail_with(
            fmt::format("no KP version in common: the brain speaks {}..={}, this keeper {}..={}",
                        hello.kp_min, hello.kp_max, kp::LOWEST_VERSION, kp::HIGHEST_VERSION));
    }
    const bool candidate = !hello.candidacy.empty();
    if (candidate && *agreed < kp::UPGRADE_VERSION) {
        return base::fail_with<std::string>(
            "live upgrade candidate requires KP5; serving brain remains unchanged");
    }
    return Greeting{*agreed, candidate};
}

std::optional<std::string> peer_refusal(const Keeper& keeper, base::Result<pid_t> pid) {
    if (keeper.any_brain) return std::nullopt;
    if (!pid) return "the brain's process cannot be told: " + pid.error().message();
    if (keeper.brain->is_brain(*pid)) return std::nullopt;
    return fmt::format("pid {} is not a brain this keeper started", *pid);
}

void accept_brain(const std::shared_ptr<Keeper>& keeper, std::shared_ptr<os::pipe::PipeConn> conn) {
    uint64_t number = 0;
    auto ended = greet(*keeper, conn, number);
    if (!ended) {
        // The loop detaches the brain from the outbox when it ends.
        if (auto reason = records::run_record_loop(*keeper->dispatcher, number, *conn)) {
            ended = Ended{std::move(*reason)};
        }
    }
    if (ended) BRISEL_LOG(Level::Info, LOG_TARGET, "a KP connection ended: {}", ended->text);
    conn->cancel();
}

void serve_kp(const std::shared_ptr<Keeper>& keeper, os::pipe::PipeServer& server) {
    serve_kp_gated(keeper, server, nullptr);
}

void serve_kp_gated(const std::shared_ptr<Keeper>& keeper, os::pipe::PipeServer& server,
                    AcceptGate* gate) {
    // How often a waiting loop looks whether the server was cancelled.
    constexpr base::Millis LOOK_AGAIN{200};
    for (;;) {
        if (gate != nullptr) {
            if (server.is_cancelled()) return;
            gate->park_while_paused();
            if (!gate->wait_client(server, LOOK_AGAIN)) continue;
        }
        auto conn = server.accept();
        if (!conn) {
            if (conn.error().kind() == base::ErrorKind::Aborted) return;
            BRISEL_LOG(Level::Warn, LOG_TARGET, "accepting on {}: {}", keeper->keeper_pipe,
                       conn.error().message());
            // A failing listener (out of descriptors, say) must not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        auto thread = os::thread::NamedThread::start(
            "KP connection", [keeper, c = std::make_shared<os::pipe::PipeConn>(std::move(*conn))] {
                accept_brain(keeper, c);
            });
        if (thread) thread->detach();
    }
}

}  // namespace brisel_mux::keeper
