#include "brisel_mux/serve/run/keeper_watch.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/serve/run/kp_pipe.hpp"
#include "os/process.hpp"

namespace brisel_mux::serve::run {

namespace {

class PidfdProcess final : public WatchedProcess {
public:
    explicit PidfdProcess(os::process::Process process) : process_(std::move(process)) {}
    bool ended() override { return process_.wait(std::chrono::milliseconds(0)); }

private:
    os::process::Process process_;
};

}  // namespace

ProcessOpener system_opener() {
    return [](uint32_t pid) -> base::Result<std::unique_ptr<WatchedProcess>> {
        auto process = os::process::open(static_cast<pid_t>(pid));
        if (!process) return base::fail(process.error());
        return std::unique_ptr<WatchedProcess>(std::make_unique<PidfdProcess>(std::move(*process)));
    };
}

KeeperWatch::KeeperWatch(uint32_t keeper_pid, std::unique_ptr<WatchedProcess> keeper,
                         ProcessOpener opener)
    : opener_(std::move(opener)), keeper_(Slot{keeper_pid, std::move(keeper)}) {}

std::optional<KeeperWatch::Slot> KeeperWatch::open_slot(uint32_t pid) {
    auto process = opener_(pid);
    if (!process) return std::nullopt;
    return Slot{pid, std::move(*process)};
}

void KeeperWatch::watch_successor(uint32_t pid) {
    if (pid == 0) return;
    std::lock_guard lock(mu_);
    if (keeper_ && keeper_->pid == pid) return;
    successor_ = open_slot(pid);
}

void KeeperWatch::follow_successor(uint32_t pid) {
    std::lock_guard lock(mu_);
    if (successor_ && successor_->pid == pid) {
        keeper_ = std::move(successor_);
    } else if (!(keeper_ && keeper_->pid == pid)) {
        keeper_ = pid == 0 ? std::nullopt : open_slot(pid);
    }
    successor_.reset();
}

void KeeperWatch::forget_successor() {
    std::lock_guard lock(mu_);
    successor_.reset();
}

bool KeeperWatch::alive() {
    std::lock_guard lock(mu_);
    if (keeper_ && !keeper_->process->ended()) return true;
    return successor_ && !successor_->process->ended();
}

std::optional<uint32_t> KeeperWatch::keeper_pid() const {
    std::lock_guard lock(mu_);
    if (!keeper_) return std::nullopt;
    return keeper_->pid;
}

std::optional<uint32_t> KeeperWatch::successor_pid() const {
    std::lock_guard lock(mu_);
    if (!successor_) return std::nullopt;
    return successor_->pid;
}

std::shared_ptr<KeeperWatch> start_watch(const base::Result<pid_t>& keeper_pid,
                                         const ProcessOpener& opener) {
    if (!keeper_pid) {
        BRISEL_LOG(base::log::Level::Warn, LOG_TARGET,
                   "the keeper's pid is not known ({}); no keeper watch",
                   keeper_pid.error().message());
        return nullptr;
    }
    const auto pid = static_cast<uint32_t>(*keeper_pid);
    auto process = opener(pid);
    if (!process) {
        BRISEL_LOG(base::log::Level::Warn, LOG_TARGET,
                   "the keeper's process (pid {}) cannot be opened; no keeper watch", pid);
        return nullptr;
    }
    if ((*process)->ended()) {
        BRISEL_LOG(base::log::Level::Warn, LOG_TARGET,
                   "the pipe names a keeper that has ended (pid {}) - the one before a handoff; "
                   "no keeper watch",
                   pid);
        return nullptr;
    }
    return std::make_shared<KeeperWatch>(pid, std::move(*process), opener);
}

std::string keeper_gone_text() {
    return fmt::format("the keeper has been gone {} s and its reader never said so",
                       KEEPER_GONE_LIMIT.count());
}

void keeper_watch_loop(KeeperWatch& watch, base::Clock& clock,
                       const std::function<bool()>& superseded,
                       const std::function<void(const std::string&)>& lost) {
    clock.sleep_for(KEEPER_WATCH_EVERY);
    std::optional<base::MonoTime> gone_since;
    while (!superseded()) {
        if (watch.alive()) {
            gone_since.reset();
        } else {
            const auto now = clock.now();
            if (!gone_since) gone_since = now;
            if (now - *gone_since >= KEEPER_GONE_LIMIT) {
                lost(keeper_gone_text());
                return;
            }
        }
        clock.sleep_for(KEEPER_WATCH_EVERY);
    }
}

}  // namespace brisel_mux::serve::run
