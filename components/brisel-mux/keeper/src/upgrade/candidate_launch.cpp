#include "brisel_mux/keeper/upgrade/candidate_launch.hpp"

#include <cassert>
#include <csignal>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/log.hpp"

namespace brisel_mux::keeper::candidate {

namespace {

constexpr std::string_view TARGET = "keeper";

}  // namespace

std::optional<std::string> BrainChild::ended() {
    if (!process_.wait(std::chrono::milliseconds(0))) return std::nullopt;
    return fmt::format("exit status: {}", process_.exit_code().value_or(-1));
}

void BrainChild::kill() {
    (void)process_.signal(SIGKILL);
}

void BrainChild::reap() {
    if (done_) return;
    done_ = true;
    process_.wait(std::nullopt);
    slot_->forget(process_.pid());
}

BrainChild::~BrainChild() {
    if (done_) return;
    kill();
    reap();
}

base::Result<std::unique_ptr<upgrade::Child>> SlotLauncher::start(
    const os::exec_fd::Program& program, const std::vector<std::string>& args,
    const upgrade::Nonce& nonce) {
    const BrainCommand command{program.path(), args};
    auto started = slot_->start_candidate(command, run_from(program), base::to_hex(nonce),
                                          instance_, state_dir_, keeper_pipe_);
    if (!started) {
        // The error names the descriptor's path; the brain asked for the file.
        const int code = started.error().os_code();
        if (code == 0) return base::fail(started.error());
        return base::fail(base::Error::from_errno("cannot start " + program.path().string(), code));
    }
    BRISEL_LOG(base::log::Level::Info, TARGET, "started the upgrade's candidate (pid {}): {}",
               started->pid(), program.path().string());
    return std::unique_ptr<upgrade::Child>(
        std::make_unique<BrainChild>(std::move(*started), slot_));
}

void SlotLauncher::adopt(std::string program, std::vector<std::string> args,
                         std::unique_ptr<upgrade::Child> child) {
    auto* brain = dynamic_cast<BrainChild*>(child.get());
    assert(brain != nullptr && "every child this launcher starts is a BrainChild");
    slot_->replace(BrainCommand{std::move(program), std::move(args)}, std::move(*brain).take());
}

RunFrom run_from(const os::exec_fd::Program& program) {
    return RunFrom{os::Inherited{program.fd(), PROGRAM_FD},
                   os::exec_fd::path_of_inherited(PROGRAM_FD)};
}

}  // namespace brisel_mux::keeper::candidate
