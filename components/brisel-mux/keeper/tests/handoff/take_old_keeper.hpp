// A keeper handing itself over, played by the test.
//
// It holds an instance under a temporary home as a keeper does (the lock,
// the clients' listeners, keeper.sock), listens on the hand-off socket of
// a fresh nonce and speaks the old keeper's side of the conversation with
// kh::HandingSide on a thread of its own, passing real descriptors. What the
// successor said is kept in a transcript.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "brisel_mux/keeper/keep_options.hpp"
#include "mux_proto/kh.hpp"
#include "os/instance.hpp"
#include "os/listen_fds.hpp"
#include "os/lock.hpp"
#include "os/pipe.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::keeper::handoff::take::testing {

namespace kh = mux_proto::kh;

// One pane record and the descriptors its handle fields index (from 1).
struct PaneOut {
    kh::Pane record;
    std::vector<int> fds;
};

struct Script {
    // False: after the Hello, send nothing and wait for the successor to go.
    bool send_manifest = true;
    // True: hang up right after the panes, as a keeper that died would.
    bool hang_up_after_panes = false;
    std::optional<kh::BrainCommand> brain;
    int brain_pidfd = -1;  // a pidfd of the live brain, or -1
    uint32_t brain_pid = 0;
    std::vector<PaneOut> panes;
    base::Bytes held;  // the Commit's
};

struct Transcript {
    pid_t peer = 0;  // the successor, as the socket tells
    std::optional<kh::Hello> hello;
    std::optional<kh::Record> answer;  // Taken or Failed
    std::optional<kh::Record> last;    // Ready
    // How the conversation ended short of Ready; empty when it did not.
    std::string ended;
};

class OldKeeper {
public:
    explicit OldKeeper(std::string instance = "test-tover");
    ~OldKeeper();
    OldKeeper(const OldKeeper&) = delete;
    OldKeeper& operator=(const OldKeeper&) = delete;

    const os::instance::Instance& instance() const { return instance_; }
    const os::net::Endpoints& places() const { return places_; }
    const e2e::Home& home() const { return home_; }
    const base::Bytes& nonce() const { return nonce_; }
    const Token& token() const { return token_; }
    std::string boot_id() const { return std::string(32, 'b'); }
    // The options a successor of this instance runs with.
    KeepOptions options() const;

    // Listens on the hand-off socket and plays `script` with the first
    // successor that dials it.
    void start(Script script);
    // Waits for the conversation to end.
    Transcript finish();

private:
    void converse(Script script);

    e2e::Home home_;
    os::instance::Instance instance_;
    os::net::Endpoints places_;
    base::Bytes nonce_;
    Token token_{};
    std::optional<os::InstanceLock> lock_;
    std::optional<os::listen_fds::Listeners> listeners_;
    std::optional<os::pipe::PipeServer> keeper_server_;
    std::optional<os::pipe::PipeServer> kh_server_;
    std::mutex mu_;
    std::shared_ptr<os::pipe::PipeConn> conn_;  // under mu_
    Transcript transcript_;
    std::thread thread_;
};

}  // namespace brisel_mux::keeper::handoff::take::testing
