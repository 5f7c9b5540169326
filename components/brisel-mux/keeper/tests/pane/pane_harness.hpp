// A keeper's record handling with real panes, driven by a fake brain.
//
// The harness attaches a fake brain to a fresh outbox as brain 1, runs the
// record loop for it on a thread and collects everything the keeper writes
// back. Tests wait for the records they expect (never for a fixed time);
// each wait gives up after a generous limit so that a fault fails the test
// instead of hanging it. Processes a test starts end with their pane; the
// harness kills whatever is left of every pane's session when it ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "brisel_mux/keeper/brain_link/records.hpp"
#include "support/fake_brain.hpp"
#include "test_support/eventually.hpp"

namespace keeper_test {

namespace records = brisel_mux::keeper::records;

// The log lines written while it lives.
struct CapturedLog {
    std::shared_ptr<base::log::CaptureLogger> log = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped{log};
    bool contains(std::string_view text) const { return log->contains(text); }
    // Every line so far, for a failing test to show.
    std::string text() const {
        std::string out;
        for (const auto& line : log->lines()) out += line.message + "\n";
        return out;
    }
};

inline base::Bytes bytes(std::string_view text) {
    return base::Bytes(text.begin(), text.end());
}

// A Spawn of `argv` at 80 by 24 on the system's pseudo-terminals.
kp::Spawn spawn_of(uint64_t pane, std::vector<std::string> argv);
kp::Spawn shell(uint64_t pane, std::string script);

// The shepherd over a pane's program (the program's parent); 0 when the
// program has gone.
pid_t shepherd_of(uint64_t program_pid);

// A pane's Output records among `records`: the replayed ones or the live
// ones.
std::vector<kp::Output> outputs(const std::vector<kp::Record>& records, uint64_t pane,
                                bool replayed);

// Holds every pane start early in the start (not where the process is made)
// until `release`; install it in a Config before the harness takes it.
class HeldStarts {
public:
    void install(records::Config& config) {
        config.start.delay = [this](bool in_create_process) {
            if (in_create_process) return;
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return released_; });
        };
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

class PaneHarness {
public:
    explicit PaneHarness(records::Config config = {}, uint16_t version = kp::HIGHEST_VERSION);
    ~PaneHarness();

    records::Dispatcher& keeper() { return *keeper_; }
    void send(const kp::Record& record);
    // Ends the brain's side: the record loop reads the end and detaches it.
    void hang_up();
    // The record loop's outcome once it has ended.
    std::optional<std::string> loop_result();

    // Waits until `done` holds for what the keeper has written so far.
    bool wait_for(const std::function<bool(const std::vector<kp::Record>&)>& done);
    std::vector<kp::Record> received();
    // The pane's live output so far, concatenated.
    std::string output(uint64_t pane);
    // Waits for `text` in the pane's live output.
    bool wait_output(uint64_t pane, const std::string& text);
    // Waits for the pane's Exited record.
    std::optional<kp::Exited> wait_exit(uint64_t pane);

private:
    void collect();

    std::shared_ptr<brisel_mux::keeper::outbox::Outbox> outbox_;
    std::unique_ptr<FakeBrain> brain_;
    std::shared_ptr<brisel_mux::os::pipe::PipeConn> conn_;
    std::shared_ptr<records::Dispatcher> keeper_;
    std::optional<brisel_mux::os::thread::NamedThread> writer_;
    std::thread loop_;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<kp::Record> received_;
    std::optional<std::optional<std::string>> loop_result_;
    bool hung_up_ = false;
};

using test_support::eventually;

}  // namespace keeper_test
