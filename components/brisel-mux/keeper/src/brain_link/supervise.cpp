#include "brisel_mux/keeper/brain_link/supervise.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/log.hpp"
#include "os/envset.hpp"
#include "os/fd.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/unixenv.hpp"

namespace brisel_mux::keeper {

namespace fs = std::filesystem;
using base::log::Level;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";
constexpr std::string_view OWN_NAME = "brisel-mux";

std::string joined(const BrainCommand& command) {
    std::string out = command.program.string();
    for (const auto& a : command.args) out += " " + a;
    return out;
}

}  // namespace

base::Result<std::filesystem::path> own_executable() {
    return os::process::own_executable();
}

BrainCommand BrainCommand::own_serve() {
    auto exe = own_executable();
    return BrainCommand{exe ? *exe : fs::path(OWN_NAME), {"serve"}};
}

BrainCommand BrainCommand::on_own_build(BrainCommand command) {
    if (command.program.stem() != OWN_NAME || command.args != std::vector<std::string>{"serve"}) {
        return command;
    }
    if (auto exe = own_executable()) command.program = *exe;
    return command;
}

std::vector<std::string> BrainCommand::environment(const std::vector<std::string>& own,
                                                   const os::instance::Instance& instance,
                                                   const fs::path& state_dir,
                                                   const std::string& keeper_pipe,
                                                   const std::optional<std::string>& candidate,
                                                   bool with_listeners) {
    namespace listen = os::listen_fds;
    os::unixenv::List env = os::unixenv::from_entries(own);
    std::erase_if(env, [](const auto& pair) {
        return os::envset::is_base_scrubbed(os::envset::wide(pair.first)) ||
               pair.first == "BRISEL_MUX_CANDIDATE" ||
               std::find(listen::VARIABLES.begin(), listen::VARIABLES.end(), pair.first) !=
                   listen::VARIABLES.end();
    });
    os::unixenv::set(env, "BRISEL_MUX_INSTANCE", instance.name());
    os::unixenv::set(env, "BRISEL_MUX_STATE_DIR", state_dir.string());
    os::unixenv::set(env, "BRISEL_MUX_KEEPER_PIPE", keeper_pipe);
    if (candidate) os::unixenv::set(env, "BRISEL_MUX_CANDIDATE", *candidate);
    if (with_listeners) {
        for (const auto& [name, value] : os::unixenv::from_entries(listen::environment())) {
            os::unixenv::set(env, name, value);
        }
    }
    return os::unixenv::to_entries(env);
}

base::Result<os::process::Process> BrainCommand::spawn(const os::instance::Instance& instance,
                                                       const fs::path& state_dir,
                                                       const std::string& keeper_pipe,
                                                       const std::optional<std::string>& candidate,
                                                       const os::listen_fds::Listeners* listeners,
                                                       const std::optional<RunFrom>& from) const {
    fs::path log = state_dir / BRAIN_LOG;
    auto out = os::open_append_owner_only(log);
    if (!out) return base::fail(out.error());
    auto in = os::open_null(os::NullAccess::Read);
    if (!in) return base::fail(in.error());

    os::process::Spawn request;
    request.argv.push_back(program.string());
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    // A bare program name is looked up on the brain's PATH like any other
    // program's; started as a path it would be looked for in the state
    // folder, the brain's working folder.
    if (from) request.application = from->path;
    request.environment = environment(os::process::own_environment(), instance, state_dir,
                                      keeper_pipe, candidate, listeners != nullptr);
    if (listeners != nullptr) request.inherit = listeners->inherited();
    if (from) request.inherit.push_back(from->fd);
    request.cwd = state_dir;
    // Its own session: nothing aimed at the keeper's terminal reaches it.
    request.new_session = true;
    request.stdio = {in->get(), out->get(), out->get()};
    return os::process::spawn(request);
}

namespace supervise {

std::optional<std::chrono::milliseconds> Supervisor::on_exit(base::MonoTime at) {
    using std::chrono::seconds;
    while (!history_.empty() &&
           std::chrono::duration_cast<seconds>(at - history_.front()) >= seconds(60)) {
        history_.pop_front();
    }
    const size_t before = history_.size();
    history_.push_back(at);
    if (history_.size() > 4) return std::nullopt;
    return std::chrono::milliseconds(500 << before);
}

}  // namespace supervise

BrainSlot::BrainSlot(std::optional<BrainCommand> next, base::Clock& clock)
    : clock_(clock), next_(std::move(next)), exit_([](int code) { std::_Exit(code); }) {}

std::optional<BrainCommand> BrainSlot::command() const {
    std::lock_guard lock(command_mu_);
    return next_;
}

void BrainSlot::replace(BrainCommand command, os::process::Process child) {
    {
        std::lock_guard lock(command_mu_);
        next_ = std::move(command);
    }
    std::lock_guard lock(running_mu_);
    running_ = std::move(child);
}

void BrainSlot::adopt_running(os::process::Process brain) {
    std::lock_guard lock(handed_mu_);
    handed_ = std::move(brain);
}

void BrainSlot::set_idle_check(IdleCheck check) {
    std::lock_guard lock(idle_mu_);
    idle_check_ = std::move(check);
}

void BrainSlot::set_listeners(std::shared_ptr<const os::listen_fds::Listeners> listeners) {
    std::lock_guard lock(listeners_mu_);
    listeners_ = std::move(listeners);
}

std::shared_ptr<const os::listen_fds::Listeners> BrainSlot::listeners() const {
    std::lock_guard lock(listeners_mu_);
    return listeners_;
}

void BrainSlot::set_process_exit(ProcessExit exit) {
    exit_ = std::move(exit);
}

void BrainSlot::begin_handoff() {
    std::lock_guard lock(handoff_mu_);
    handoff_state_ = 1;
}

void BrainSlot::end_handoff(bool handed_over) {
    {
        std::lock_guard lock(handoff_mu_);
        handoff_state_ = handed_over ? 2 : 0;
    }
    handoff_cv_.notify_all();
}

bool BrainSlot::handed_over() {
    std::unique_lock lock(handoff_mu_);
    handoff_cv_.wait(lock, [&] { return handoff_state_ != 1; });
    return handoff_state_ == 2;
}

bool BrainSlot::idle_exit_wanted(std::optional<int> code) const {
    if (code != IDLE_EXIT_CODE) return false;
    std::lock_guard lock(idle_mu_);
    return idle_check_ && idle_check_();
}

bool BrainSlot::is_brain(pid_t pid) const {
    {
        std::lock_guard lock(pids_mu_);
        if (std::find(pids_.begin(), pids_.end(), pid) != pids_.end()) return true;
    }
    {
        std::lock_guard lock(handed_mu_);
        if (handed_ && handed_->pid() == pid) return true;
    }
    std::lock_guard lock(running_mu_);
    return running_ && running_->pid() == pid;
}

base::Result<os::process::Process> BrainSlot::start_candidate(
    const BrainCommand& command, const RunFrom& from, const std::string& candidate,
    const os::instance::Instance& instance, const fs::path& state_dir,
    const std::string& keeper_pipe) {
    const auto listeners = this->listeners();
    // Held across the start, so a candidate that connects at once is known.
    std::lock_guard lock(pids_mu_);
    auto started =
        command.spawn(instance, state_dir, keeper_pipe, candidate, listeners.get(), from);
    if (started) pids_.push_back(started->pid());
    return started;
}

void BrainSlot::forget(pid_t pid) {
    std::lock_guard lock(pids_mu_);
    std::erase(pids_, pid);
}

// Waits for `brain` to end and logs how it ended; the exit code, when it
// could be read, is left in the process.
void BrainSlot::watch(os::process::Process& brain) {
    const pid_t pid = brain.pid();
    if (!brain.wait(std::nullopt)) {
        BRISEL_LOG(Level::Warn, LOG_TARGET, "cannot wait for the brain (pid {}): {}", pid,
                   os::last_error("waiting").message());
    } else {
        BRISEL_LOG(Level::Info, LOG_TARGET, "the brain (pid {}) exited: exit code {}", pid,
                   brain.exit_code() ? *brain.exit_code() : -1);
    }
    forget(pid);
}

BrainSlot::Next BrainSlot::after_exit(const os::instance::Instance& instance,
                                      std::optional<int> code, supervise::Supervisor& policy,
                                      const fs::path& log) {
    if (handed_over()) {
        BRISEL_LOG(Level::Info, LOG_TARGET,
                   "the keeper has handed over; its successor starts the next brain");
        return Next::Stop;
    }
    if (idle_exit_wanted(code)) {
        BRISEL_LOG(Level::Info, LOG_TARGET,
                   "the brain of instance `{}` exited idle and no pane lives here: the keeper "
                   "exits too",
                   instance.name());
        exit_(0);
        return Next::Stop;
    }
    auto delay = policy.on_exit(clock_.now());
    if (!delay) {
        BRISEL_LOG(Level::Error, LOG_TARGET,
                   "the brain has died {} times within a minute; giving up (MUX BRAIN DOWN) - its "
                   "log is {}",
                   policy.exits(), log.string());
        return Next::Stop;
    }
    BRISEL_LOG(Level::Info, LOG_TARGET, "restarting the brain in {} ms", delay->count());
    clock_.sleep_for(*delay);
    return Next::Again;
}

void BrainSlot::supervise(const os::instance::Instance& instance, const fs::path& state_dir,
                          const std::string& keeper_pipe) {
    supervise::Supervisor policy;
    const fs::path log = state_dir / BRAIN_LOG;

    std::optional<os::process::Process> handed;
    {
        std::lock_guard lock(handed_mu_);
        std::swap(handed, handed_);
    }
    if (handed) {
        {
            std::lock_guard lock(pids_mu_);
            pids_.push_back(handed->pid());
        }
        BRISEL_LOG(Level::Info, LOG_TARGET, "watching the brain the keeper handed over (pid {})",
                   handed->pid());
        // Not our child: its exit code cannot be read and shows as -1.
        watch(*handed);
        std::optional<int> code = handed->exit_code();
        handed.reset();
        if (after_exit(instance, code, policy, log) == Next::Stop) return;
    }

    uint64_t starts = 0;
    for (;;) {
        std::optional<os::process::Process> brain;
        {
            std::lock_guard lock(running_mu_);
            std::swap(brain, running_);
        }
        if (brain) {
            BRISEL_LOG(Level::Info, LOG_TARGET,
                       "the brain was upgraded: watching its successor (pid {})", brain->pid());
            std::lock_guard lock(pids_mu_);
            pids_.push_back(brain->pid());
        } else {
            auto command = this->command();
            if (!command) return;
            ++starts;
            BRISEL_LOG(Level::Info, LOG_TARGET, "starting the brain (start {}): {}", starts,
                       joined(*command));
            const auto listeners = this->listeners();
            std::unique_lock lock(pids_mu_);
            auto started =
                command->spawn(instance, state_dir, keeper_pipe, std::nullopt, listeners.get());
            if (!started) {
                lock.unlock();
                BRISEL_LOG(Level::Warn, LOG_TARGET, "cannot start the brain: {}",
                           started.error().message());
                if (after_exit(instance, std::nullopt, policy, log) == Next::Stop) return;
                continue;
            }
            pids_.push_back(started->pid());
            brain.emplace(std::move(*started));
        }

        watch(*brain);
        std::optional<int> code = brain->exit_code();
        brain.reset();

        {
            std::lock_guard lock(running_mu_);
            if (running_) continue;  // an upgrade committed meanwhile
        }
        if (after_exit(instance, code, policy, log) == Next::Stop) return;
    }
}

}  // namespace brisel_mux::keeper
