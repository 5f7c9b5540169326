// The live brain's upgrade requests and the candidate's answers: starting a
// candidate build beside the live brain, its ask to commit and its report
// that it took over, the live brain's source fence and the candidate's
// Ready, and what the end of either brain's connection does to an attempt.
//
// The keeper's record handling calls these with the sender's connection id;
// refusals go back to the sender as upgrade states, and records from the
// wrong sender are logged and dropped. Starting the candidate process
// belongs to the brain supervision (`Launcher`), which knows the brain
// command and its environment; carrying out records goes through the
// upgrade's host, past the gate.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/keeper/upgrade/upgrade.hpp"
#include "os/exec_fd.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper::candidate {

namespace kp = mux_proto::kp;

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the candidate brain from the checked `program` with `args`,
    // telling it `nonce` to present in its Hello.
    virtual base::Result<std::unique_ptr<upgrade::Child>> start(
        const os::exec_fd::Program& program, const std::vector<std::string>& args,
        const upgrade::Nonce& nonce) = 0;
    // After a take-over: later restarts use the candidate's command, and the
    // process watched is the candidate.
    virtual void adopt(std::string program, std::vector<std::string> args,
                       std::unique_ptr<upgrade::Child> child) = 0;
};

// Whether a file's `actual` SHA-256 is the `expected` one: the whole 64
// digits, in any case, blanks around it ignored. A prefix never matches.
bool digest_matches(std::string_view actual, std::string_view expected);

class Requests {
public:
    Requests(upgrade::Upgrade& upgrade, Launcher& launcher, bool has_state_dir);
    // Joins the threads it started; the attempts they watch must be over.
    ~Requests();
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;

    void spawn_brain(uint64_t conn, const kp::SpawnBrain& request);
    // The body of "upgrade start": checks the build, starts the candidate,
    // opens the attempt and its watch.
    void start_candidate(uint64_t asker, const std::string& exe, const std::string& sha,
                         const std::vector<std::string>& args);
    void commit(uint64_t conn, bool taken);
    // An error ends the sender's connection.
    base::Result<void, std::string> source_fence(uint64_t conn, const kp::SourceFence& fence);
    base::Result<void, std::string> ready(uint64_t conn, const kp::Ready& ready);
    // Brain `conn`'s connection ended, with the text that ended it or
    // nothing when the brain closed it.
    void connection_ended(uint64_t conn, const std::optional<std::string>& error);

    // Set while a keeper hand-off runs; an upgrade is refused meanwhile.
    std::atomic<bool> handing_off{false};

private:
    void fail(const upgrade::Nonce& nonce, std::string_view reason) { up_.undo(nonce, reason); }
    void ask_to_commit(upgrade::Upgrade::Write& w, uint64_t conn);
    std::optional<std::string> take_over(upgrade::Upgrade::Write& w, uint64_t conn);
    void keep(os::thread::NamedThread thread);

    upgrade::Upgrade& up_;
    Launcher& launcher_;
    const bool has_state_dir_;
    std::mutex mu_;
    std::vector<os::thread::NamedThread> threads_;
    // The superseded brain's hold on its connection, until it ends.
    std::map<uint64_t, outbox::Slot> superseded_;
};

}  // namespace brisel_mux::keeper::candidate
