// A keeper for the brain's tests, scripted by the test.
//
// `FakeKeeper` lays out what a keeper lays out for its brain: a temporary
// HOME with the instance folder (its lock taken, the keeper socket and the
// brain, peers and compat listeners made there), the state folder and its
// keeper.token. It starts `brisel-mux serve` the way the keeper does (the
// keeper's variables, the three listeners at descriptors 3, 4 and 5, its
// own session, output to brain.log in the state folder), answers the
// brain's Hello as its `Script` says, answers Fetch from the pane's parked
// checkpoint and ring, keeps what the brain parks, and records every record
// the brain sends. Records for the brain are sent by the test.
//
// The keeper socket's listener is made by a small child process that then
// only waits: the brain watches the process at the other end of its link,
// so it watches that child, and `kill_keeper` ends it while the link stays
// open. Every link a brain attaches (a keeper hand-off makes a second one)
// is served on its own thread, and what comes on it is kept apart.
//
// These are process tests: a wait has a generous limit so that a fault
// fails the test rather than hanging it, and nothing asserts on elapsed
// time except where a rule gives a window. The brain it started is killed
// and reaped when it goes.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mux_proto/kp.hpp"
#include "os/instance.hpp"
#include "os/listen_fds.hpp"
#include "os/lock.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"
#include "os/thread.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::testing {

namespace kp = mux_proto::kp;
using Records = std::vector<kp::Record>;
using Token = std::array<uint8_t, 32>;

// How long a wait for the brain lasts before the test fails.
inline constexpr std::chrono::milliseconds PATIENCE{20000};

// The `brisel-mux` program of this build.
std::filesystem::path mux_program();

// What keeper.token holds when the brain starts.
enum class TokenForm {
    Good,     // 64 hex digits, mode 0600
    Missing,  // no file
    Short,    // 62 hex digits
    NotHex,   // 64 characters, not all hex digits
    Open,     // good content, mode 0644
    Symlink,  // a symbolic link to a good token file
};

// How the keeper answers a Hello.
enum class Greeting {
    Welcome,          // the scripted Welcome
    Refuse,           // Refused while `refusals` or `refuse_for` say so, then Welcome
    AlwaysRefuse,     // Refused every time
    OutputFirst,      // an Output record where the answer belongs
    CloseAfterMagic,  // the magic line, then the connection closes
};

// A pane's parked checkpoint and ring, from which Fetch is answered: a
// Checkpoint record, then the ring from the asked offset (never before the
// ring's start) as replayed Output records.
struct PaneStore {
    uint64_t checkpoint_offset = 0;
    base::Bytes checkpoint;  // empty: nothing parked
    uint64_t ring_start = 0;
    base::Bytes ring;  // the bytes from ring_start on
};

struct Script {
    Greeting greeting = Greeting::Welcome;
    std::string refusal = "another brain is attached";
    int refusals = 0;                         // Refuse: at least this many refusals
    std::chrono::milliseconds refuse_for{0};  // Refuse: and for this long after the first Hello
    // Sent as it is; the constructor fills in kp, version and boot id.
    kp::Welcome welcome;
    std::map<uint64_t, PaneStore> panes;
    // Answers Fetch; off, the test answers it itself.
    bool answer_fetch = true;
};

// A pane of a Welcome, running (or exited with `exit_code`) at the given
// offsets.
kp::PaneRecord pane_record(uint64_t id, uint64_t out_offset, uint64_t checkpoint_offset = 0,
                           uint64_t ring_start = 0, std::optional<uint32_t> exit_code = {});

// The result of a finished brain.
struct Ended {
    int code = -1;
    std::string output;  // its standard output and error
};

class FakeKeeper {
public:
    explicit FakeKeeper(Script script = {}, std::string instance = "test-fake");
    ~FakeKeeper();
    FakeKeeper(const FakeKeeper&) = delete;
    FakeKeeper& operator=(const FakeKeeper&) = delete;

    // ---- Places ----
    const std::filesystem::path& home() const { return home_.path(); }
    const std::filesystem::path& state_dir() const { return state_dir_; }
    std::filesystem::path socket() const { return places_.keeper; }
    const os::net::Endpoints& places() const { return places_; }
    const std::string& instance() const { return instance_; }
    const Token& token() const { return token_; }
    // A path for the brain's --log.
    std::filesystem::path log_path() const { return home() / "brain-own.log"; }
    // Rewrites keeper.token in the given form.
    void write_token(TokenForm form);

    // ---- The brain ----
    // Starts `brisel-mux serve --instance … --state-dir … --keeper-pipe …`
    // followed by `args`, with `env` added to its environment.
    base::Status start_brain(std::vector<std::string> args = {}, std::vector<std::string> env = {});
    // Starts any program the way the brain is started (argv[0] a path).
    base::Status start_program(std::vector<std::string> argv, std::vector<std::string> env = {});
    // The environment a started program gets, `extra` last.
    std::vector<std::string> environment(const std::vector<std::string>& extra) const;
    pid_t brain_pid() const;
    // The exit code once the program has ended within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = PATIENCE);
    // Kills the program now and reaps it.
    void kill_brain();
    // What the program wrote to its standard output and error.
    std::string output() const;
    // The --log file's text.
    std::string log() const;
    // Both: all the program said.
    std::string text() const { return output() + log(); }
    // True once `needle` shows in `text()` within `limit`.
    bool wait_text(std::string_view needle, std::chrono::milliseconds limit = PATIENCE) const;

    // ---- The link ----
    // True once a Hello has been welcomed within `limit`.
    bool wait_attached(std::chrono::milliseconds limit = PATIENCE);
    bool attached() const;
    // The Hellos received, in order (a brain that retries sends several).
    std::vector<kp::Hello> hellos() const;
    int refused() const;
    // What went wrong on the keeper's side: a wrong token, an undecodable
    // record, a record before the Hello.
    std::vector<std::string> faults() const;

    // Sends a record on the attached connection; false when none is.
    bool send(const kp::Record& record);
    // Sends bytes as they are (a frame of any kind) on the latest link.
    bool send_frame(const base::Bytes& frame);
    // Sends on the link of that number (1 for the first welcomed).
    bool send_on(int link, const kp::Record& record);
    // The number of the latest welcomed link; 0 before the first.
    int link() const;
    // Closes the attached connection as a keeper that ends does.
    void close_link();
    // The process the brain sees at the other end of its link.
    pid_t keeper_pid() const { return keeper_pid_; }
    // Ends that process; the links stay open.
    void kill_keeper();
    // Stops accepting: the keeper socket goes away with it.
    void stop_listening();

    // Every record received after the Hello, in order; with a link number,
    // those of that link only.
    Records received() const;
    Records received_on(int link) const;
    // Waits until `done` holds for what was received, at most `limit`.
    bool wait_until(const std::function<bool(const Records&)>& done,
                    std::chrono::milliseconds limit = PATIENCE);
    // The same over the records of one link.
    bool wait_on(int link, const std::function<bool(const Records&)>& done,
                 std::chrono::milliseconds limit = PATIENCE);
    // The first record of kind T (matching `match`) received, waiting for it.
    template <class T>
    std::optional<T> wait_for(const std::function<bool(const T&)>& match = {},
                              std::chrono::milliseconds limit = PATIENCE) {
        std::optional<T> found;
        wait_until(
            [&](const Records& records) {
                for (const auto& r : records) {
                    const T* t = r.get<T>();
                    if (t != nullptr && (!match || match(*t))) {
                        found = *t;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }
    // Every received record of kind T.
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& r : received()) {
            if (const T* t = r.get<T>()) out.push_back(*t);
        }
        return out;
    }

    // How the next Hellos are answered (a successor keeper's answer, say).
    void set_greeting(Greeting greeting, std::string refusal = {});

    // The pane store, as Park records and the script left it.
    PaneStore store(uint64_t pane) const;
    void set_store(uint64_t pane, PaneStore store);
    // Answers a Fetch on the latest link as the keeper does (for a script
    // that leaves answering to the test).
    void answer(const kp::Fetch& fetch);
    // Appends output to a pane's ring and sends it as one Output record.
    bool output(uint64_t pane, std::string_view bytes, uint8_t flags = 0);

private:
    base::Status listen_in_child();
    void serve();
    // Owns the connection: it closes when this returns.
    void greet(std::shared_ptr<os::pipe::PipeConn> link);
    void read_records(int link, os::pipe::PipeConn& conn);
    void on_record(int link, const kp::Record& record);
    void answer_fetch(int link, const kp::Fetch& fetch);
    std::shared_ptr<os::pipe::PipeConn> link_conn(int link) const;
    bool write(os::pipe::PipeConn& conn, const kp::Record& record);
    void fault(std::string text);

    test_support::TempDir home_;
    std::string instance_;
    os::net::Endpoints places_;
    std::filesystem::path state_dir_;
    Token token_{};
    std::optional<os::InstanceLock> lock_;
    std::optional<os::listen_fds::Listeners> listeners_;
    std::optional<os::pipe::PipeServer> server_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    Script script_;
    std::optional<std::chrono::steady_clock::time_point> first_hello_;
    std::vector<kp::Hello> hellos_;
    int refused_ = 0;
    std::vector<std::string> faults_;
    Records received_;
    std::vector<int> received_link_;  // the link of each received record
    // Every welcomed link by number (from 1), open or closed.
    std::map<int, std::shared_ptr<os::pipe::PipeConn>> links_;
    int latest_ = 0;  // the latest welcomed link
    bool attached_ = false;
    // Every connection accepted, so that going cancels those still greeting.
    std::vector<std::weak_ptr<os::pipe::PipeConn>> accepted_;
    std::vector<os::thread::NamedThread> handlers_;
    std::mutex write_mu_;
    pid_t keeper_pid_ = 0;

    mutable std::mutex brain_mu_;
    std::optional<os::process::Process> brain_;
    std::optional<int> exit_code_;

    os::thread::NamedThread server_thread_;
};

// A checkpoint blob (the current version) of an 80x24 terminal that was fed
// `fed`.
base::Bytes checkpoint_of(std::string_view fed, uint16_t cols = 80, uint16_t rows = 24);

// What a terminal of that size answers when fed `fed` from the start.
std::string replies_to(std::string_view fed, uint16_t cols = 80, uint16_t rows = 24);

}  // namespace brisel_mux::serve::testing
