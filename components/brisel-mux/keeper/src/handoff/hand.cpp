// The hand-off gate: requests, the mark, the hold, and the thread that runs
// a hand-off to its end.
#include "brisel_mux/keeper/handoff/hand.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/brain_link/accept.hpp"

namespace brisel_mux::keeper::handoff {

namespace kp = mux_proto::kp;
using base::log::Level;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";

base::Millis millis_since(base::Clock& clock, base::MonoTime start) {
    return std::chrono::duration_cast<base::Millis>(clock.now() - start);
}

}  // namespace

Context Context::of(const KeepOptions& options, Keeper& keeper, const os::InstanceLock& lock,
                    int listener, AcceptGate* accept) {
    Context context;
    context.options = options;
    context.dispatcher = keeper.dispatcher.get();
    context.brain = keeper.brain.get();
    context.lock = &lock;
    context.keeper_listener = listener;
    context.accept = accept;
    context.token = keeper.token;
    context.boot_id = keeper.boot_id;
    return context;
}

Runner::Runner(Context context, Seams seams) : ctx_(std::move(context)), seams_(std::move(seams)) {
    if (!seams_.start) {
        // The successor starts in the state folder, as every keeper does.
        std::optional<std::filesystem::path> folder;
        if (ctx_.options) folder = ctx_.options->state_dir;
        seams_.start = [folder](const os::exec_fd::Program& program,
                                const std::vector<std::string>& argv)
            -> base::Result<std::shared_ptr<Successor>, std::string> {
            auto child = start_successor(program, argv, folder);
            if (!child) return base::fail_with(child.error());
            return successor_of(std::move(*child));
        };
    }
    if (!seams_.exit) seams_.exit = [](int code) { std::_Exit(code); };
}

Runner::~Runner() {
    join();
}

void Runner::join() {
    std::lock_guard lock(thread_mu_);
    if (thread_.joinable()) thread_.join();
}

void Runner::refuse_handoff(uint64_t conn, const std::string& reason) {
    BRISEL_LOG(Level::Warn, LOG_TARGET, "{}",
               kp::handoff_refused_words(std::to_string(conn), reason));
    ctx_.dispatcher->outbox().send_to(conn, kp::HandoffState{kp::HANDOFF_REFUSED, reason, 0});
}

void Runner::request(uint64_t conn, const kp::Handoff& handoff, bool upgrade_busy) {
    if (conn == 0 || conn != ctx_.dispatcher->outbox().current()) {
        return refuse_handoff(conn, "only the live brain may hand the keeper over");
    }
    if (!ctx_.options) {
        return refuse_handoff(conn, "this keeper was started without a configuration to hand on");
    }
    if (upgrade_busy) return refuse_handoff(conn, "a brain upgrade is under way");
    if (running_.exchange(true)) {
        return refuse_handoff(conn, "a keeper handoff is already under way");
    }
    Request request{conn, handoff.exe, handoff.sha,
                    handoff.args.value_or(std::vector<std::string>{})};
    std::lock_guard lock(thread_mu_);
    // The last hand-off's thread has cleared the flag and is at its end.
    if (thread_.joinable()) thread_.join();
    auto thread = os::thread::NamedThread::start(
        "keeper handoff", [this, request = std::move(request)] { run_handoff(request); });
    if (!thread) {
        running_.store(false);
        return refuse_handoff(conn,
                              "cannot start a thread to hand over on: " + thread.error().message());
    }
    thread_ = std::move(*thread);
}

bool Runner::take_mark(uint64_t token) {
    if (token != kp::HANDOFF_MARK || !mark_wait_.load()) return false;
    {
        std::lock_guard lock(mark_mu_);
        mark_seen_ = true;
    }
    mark_cv_.notify_all();
    return true;
}

bool Runner::hold(uint64_t conn, kp::Record& record) {
    std::lock_guard lock(hold_mu_);
    if (!holding_) return false;
    // Once the hold is full, later records wait beside it in arrival order
    // until the undo carries them all out.
    if (!overflow_.empty() || !held_.hold(conn, record)) {
        overflow_.push_back(HandoffHold::Held{conn, std::move(record)});
        if (overflow_.size() == 1 && watch_) watch_->fail(std::string(HOLD_FULL));
    }
    return true;
}

void Runner::set_watch(std::shared_ptr<Watch> watch) {
    std::lock_guard lock(hold_mu_);
    watch_ = std::move(watch);
}

void Runner::run_handoff(const Request& request) {
    base::Clock& clock = *seams_.clock;
    const auto started = clock.now();
    HandingState state;
    auto pid = hand_off(state, request);
    set_watch(nullptr);
    if (pid) {
        // The successor holds everything now; nothing may end it.
        state.watch.reset();
        return finish_handoff(request.conn, *pid, started);
    }
    undo(state, request, pid.error(), started);
}

void Runner::finish_handoff(uint64_t conn, pid_t successor, base::MonoTime started) {
    base::Clock& clock = *seams_.clock;
    ctx_.brain->end_handoff(true);
    BRISEL_LOG(Level::Info, LOG_TARGET, "{}",
               kp::handed_over_words(static_cast<uint32_t>(successor),
                                     static_cast<uint64_t>(millis_since(clock, started).count())));
    auto& outbox = ctx_.dispatcher->outbox();
    outbox.send_to(conn,
                   kp::HandoffState{kp::HANDOFF_HANDED_OVER, "", static_cast<uint32_t>(successor)});
    // The brain gets a moment to read that and leave; one that stays does
    // not keep this keeper alive.
    if (conn != 0) {
        const auto until = std::chrono::steady_clock::now() + seams_.leave_wait;
        while (outbox.holds(conn) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(base::Millis(5));
        }
    }
    held_.drop_rest();
    seams_.exit(0);
}

}  // namespace brisel_mux::keeper::handoff
