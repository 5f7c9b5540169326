// Starting an upgrade's candidate brain for real, beside the brain the
// supervisor watches.
//
// The candidate is the checked build the live brain named, started from the
// very file that was hashed, with the arguments it asked for, in a session
// of its own, its output appended to brain.log and its environment that of
// every brain plus the candidate marker: the attempt's nonce in hexadecimal,
// which it presents in its Hello. It inherits the instance's listeners, so
// it accepts clients beside the live brain. Its pid counts as a brain of
// this keeper, so its connection passes the peer check. Once it takes over,
// the brain slot gets its command and its process: later restarts run the
// new build, and the supervisor watches the candidate next.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/keeper/brain_link/supervise.hpp"
#include "brisel_mux/keeper/upgrade/candidate.hpp"
#include "os/exec_fd.hpp"
#include "os/instance.hpp"
#include "os/pid.hpp"
#include "os/process.hpp"

namespace brisel_mux::keeper::candidate {

// The candidate's process, watched through its pidfd.
class BrainChild final : public upgrade::Child {
public:
    BrainChild(os::process::Process process, std::shared_ptr<BrainSlot> slot)
        : process_(std::move(process)), slot_(std::move(slot)) {}
    // A candidate nobody reaped or took (its attempt never opened) ends
    // with it.
    ~BrainChild() override;
    BrainChild(const BrainChild&) = delete;
    BrainChild& operator=(const BrainChild&) = delete;
    uint32_t pid() const override { return static_cast<uint32_t>(process_.pid()); }
    std::optional<std::string> ended() override;
    void kill() override;
    void reap() override;
    // Gives up the process, for the supervisor to watch.
    os::process::Process take() && {
        done_ = true;
        return std::move(process_);
    }

private:
    os::process::Process process_;
    std::shared_ptr<BrainSlot> slot_;
    bool done_ = false;  // reaped or taken
};

class SlotLauncher final : public Launcher {
public:
    SlotLauncher(std::shared_ptr<BrainSlot> slot, os::instance::Instance instance,
                 std::filesystem::path state_dir, std::string keeper_pipe)
        : slot_(std::move(slot)),
          instance_(std::move(instance)),
          state_dir_(std::move(state_dir)),
          keeper_pipe_(std::move(keeper_pipe)) {}

    base::Result<std::unique_ptr<upgrade::Child>> start(const os::exec_fd::Program& program,
                                                        const std::vector<std::string>& args,
                                                        const upgrade::Nonce& nonce) override;
    void adopt(std::string program, std::vector<std::string> args,
               std::unique_ptr<upgrade::Child> child) override;

private:
    std::shared_ptr<BrainSlot> slot_;
    const os::instance::Instance instance_;
    const std::filesystem::path state_dir_;
    const std::string keeper_pipe_;
};

// Where a candidate holds its checked program's descriptor: past the
// listeners' numbers.
inline constexpr int PROGRAM_FD = 6;

// Runs the checked program's own file: whatever is on disk by then, the
// file that runs is the one that was hashed. The candidate keeps that
// descriptor open (read-only) at PROGRAM_FD, so a "#!" script's interpreter
// can open it too.
RunFrom run_from(const os::exec_fd::Program& program);

}  // namespace brisel_mux::keeper::candidate
