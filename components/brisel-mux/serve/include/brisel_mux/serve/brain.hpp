// The brain: the one object of a running brain process.
//
// It owns the panes (the pane map, keyed by the keeper's pane number), the
// facts of the keeper it serves, the palette new panes start with, the
// control plane that holds the session, the query book and the stand-ins of
// the services not built yet. Every thread of the brain works through one
// shared reference to it; clock threads hold weak ones so that they end once
// it is gone. Lookups clone a pane's handle and let the map's lock go before
// they return: no brain lock is held while a pane is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/actor.hpp"
#include "brisel_mux/serve/agents.hpp"
#include "brisel_mux/serve/control/events.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/folder.hpp"
#include "brisel_mux/serve/kp_sink.hpp"
#include "brisel_mux/serve/pane/backlog.hpp"
#include "brisel_mux/serve/pane/wire.hpp"
#include "brisel_mux/serve/workers.hpp"
#include "brisel_mux/serve/relay.hpp"
#include "brisel_mux/serve/sched.hpp"
#include "brisel_mux/serve/upgrade.hpp"
#include "mux_proto/hello.hpp"
#include "mux_proto/kp.hpp"

namespace brisel_mux::serve::persist {
// A pane's history journal; kept with the state store.
class Journal;
}  // namespace brisel_mux::serve::persist

namespace brisel_mux::serve::brain {

// What the brain keeps of its keeper's Welcome.
struct KeeperFacts {
    std::string boot_id;
    std::string version;
    std::string sha;  // empty when the keeper named no build
    uint16_t kp = 0;

    // The facts and the panes of a Welcome; none for any other record.
    static std::optional<std::pair<KeeperFacts, std::vector<mux_proto::kp::PaneRecord>>>
    from_welcome(mux_proto::kp::Record record);
};

// The `serve` command line's tuning, handed whole to every pane's actor.
struct BrainOptions {
    actor::ActorTuning tuning;
};

// What a pane's actor writes its journal and pane events with.
struct ActorOutlets {
    control::EventSender events;
    std::shared_ptr<persist::Journal> journal;  // none without a state store
    bool keeper_takes_park_sync = false;
};

// How the pane's watchers reach their clients' streams. The client
// connections set them; until then watchers have nowhere to go.
struct WatchRoutes {
    // Streams one watcher from the tape (`Pane::SubPump`).
    pane::Pane::SubPump stream;
    // Delivers the keeper's acknowledgement of a client's input to one of
    // that client's watchers: (watch, input_seq, in_offset_after).
    std::function<void(const pane::Watch&, uint64_t, uint64_t)> input_ack;
};

// What is left of a pane that "pane.close" closed, for its exit.
class Connection;

struct ClosingPane {
    std::string id;
    std::optional<std::string> label;
    std::optional<std::string> cwd;
};

class Brain : public std::enable_shared_from_this<Brain> {
public:
    // A brain with no state folder, no clocks and nothing persisted.
    static std::shared_ptr<Brain> make(std::shared_ptr<KpSink> sink, BrainOptions options,
                                       KeeperFacts keeper, std::string instance,
                                       std::string boot_id,
                                       const base::Clock& clock = base::SystemClock::instance());
    // A serving brain over the instance's state folder: its id book, and
    // the clocks that opening starts.
    static base::Result<std::shared_ptr<Brain>> open(
        std::shared_ptr<KpSink> sink, BrainOptions options, KeeperFacts keeper,
        std::string instance, std::string boot_id, const std::filesystem::path& state_dir,
        const base::Clock& clock = base::SystemClock::instance());

    ~Brain();
    Brain(const Brain&) = delete;
    Brain& operator=(const Brain&) = delete;

    const std::string& instance() const;
    const std::string& boot_id() const;
    const base::Clock& clock() const;
    KpSink& sink() const;
    std::shared_ptr<KpSink> sink_ref() const;
    KeeperFacts keeper() const;
    // The output waiting in every pane mailbox together.
    pane::Backlog& backlog() const;
    // The worker pool of verbs, and the one of folder and checkout reads.
    const std::shared_ptr<workers::Pool>& pool() const;
    const std::shared_ptr<workers::Pool>& reads_pool() const;

    // ---------------------------------------------------------------- panes
    std::shared_ptr<pane::Pane> pane(uint64_t number) const;
    // The pane map, then the panes held for an upgrade's take-over.
    std::shared_ptr<pane::Pane> any_pane(uint64_t number) const;
    // Every pane of the map, in ascending number.
    std::vector<std::shared_ptr<pane::Pane>> panes() const;
    // Registers a pane and starts its actor thread ("pane N actor"); a pane
    // under the same number is replaced.
    std::shared_ptr<pane::Pane> start_pane(uint64_t number, pane::Wire wire, actor::Start start,
                                           bool adopted);
    // Takes over the panes of a keeper's Welcome: each starts without a
    // terminal, and the keeper is asked for its checkpoint and ring.
    void adopt(std::vector<mux_proto::kp::PaneRecord> panes);
    // The session pane id of each Welcome entry the session can place,
    // by keeper number. The session places none until it is restored from
    // the state store.
    std::map<uint64_t, std::string> place_keeper_panes(
        const std::vector<mux_proto::kp::PaneRecord>& panes);
    // The event channel and, with a state store, the pane's journal.
    ActorOutlets actor_outlets(const std::string& pane_id);
    // The program path the keeper named for an adopted pane.
    std::optional<std::string> bin_path(uint64_t number) const;

    // --------------------------------------------------------- keeper events
    // One record the keeper reader did not consume itself; an error text
    // ends the brain.
    std::optional<std::string> on_keeper(mux_proto::kp::Record record);
    void pane_output(uint64_t pane, uint64_t offset, uint64_t input_ack, uint8_t flags,
                     base::Bytes bytes, bool numbered);
    void on_resized(uint64_t pane, uint32_t generation, uint64_t at,
                    std::optional<mux_proto::kp::Size> size, bool numbered);
    void on_exited(uint64_t pane, int32_t code, uint8_t how, uint64_t at, bool numbered);
    // The pane's program ended: it leaves the session, its actor stops and
    // the keeper lets it go.
    void pane_exited(uint64_t pane, int32_t code);
    // Asks the keeper a question about a pane; `answer` gets the values, or
    // an empty list when the pane goes first.
    void ask_keeper(uint64_t pane, mux_proto::kp::Question question,
                    std::function<void(std::vector<uint64_t>)> answer);
    // Keeps what the exit of a pane closed by hand reports.
    void note_closing(uint64_t pane, ClosingPane info);
    void set_watch_routes(WatchRoutes routes);

    // ------------------------------------------------- the brain's own input
    // The client id the brain types under, the same for every brain, so
    // that a later brain's numbers go on from an earlier one's.
    static constexpr uint32_t INPUT_CLIENT = 3603562668;
    // Types `bytes` into pane `number` as the brain's own input: the next
    // input number (microseconds of the wall clock, always rising, kept
    // above every earlier brain's through ids.json) and a KP Input to the
    // keeper. Takes the plane lock now and then: never call it holding it.
    void type_into(uint64_t number, base::Bytes bytes);

    // The keeper is gone: logs "{reason}; the brain exits" and ends the
    // process with code 1. A second caller, or a brain a newer one has
    // superseded, parks for ever instead.
    [[noreturn]] void keeper_lost(const std::string& reason);

    // ------------------------------------------------------- session, misc
    struct PlaneRef {
        std::unique_lock<std::mutex> lock;
        control::Plane& plane;
    };
    // The control plane under its lock.
    PlaneRef plane();
    // Whether some pane record of the session is not dormant.
    bool any_pane_awake();
    // Raises the changed flag: a session change waits to be announced.
    void mark_changed();
    // Sends the pending change event when the changed flag is up.
    void flush_changes();
    // A sender on the brain's event channel.
    control::EventSender events() const;
    // One round of the session clock: hands the events to the session's
    // subscribers and gives freed heap memory back when due.
    void clock_round(std::vector<control::ControlEvent> events);

    agents::Agents& agents() const;
    letters::Relay& relay() const;
    folder::Folders& folders() const;
    const std::shared_ptr<detect::Sched>& sched() const;
    // The palette new panes start with.
    brisel_vt::term::Palette palette() const;
    // Replaces it ("theme.set"); the running panes are told by the caller.
    void set_palette(brisel_vt::term::Palette palette);

    // ------------------------------------------------------ client connections
    // A new connection with the next connection number (the first is 1)
    // and an empty output queue of that number.
    std::unique_ptr<Connection> connection();

    // What every client connection is greeted with.
    mux_proto::hello::ServerHello server_hello() const;
    // The "mux.info" report: the brain, its session and one object per pane.
    base::json::Json info() const;
    // The reply to one line of the compat endpoint that is not a peer
    // request: the line, trimmed, and the sender's process id when the
    // system told it. No hook verb is served yet: every line is an unknown
    // method.
    base::json::Json compat_line(std::string_view line, std::optional<uint32_t> pid) const;

    // Set once; a second set is ignored.
    void set_binary_sha(std::string sha);
    std::optional<std::string> binary_sha() const;
    void set_hook_env(std::filesystem::path compat_pipe, std::string own_path);

    // ------------------------------------------------ spawning (verbs/spawn)
    // The compat endpoint's path and this program's path, once the compat
    // endpoint is served; none before.
    std::optional<std::pair<std::string, std::string>> hook_env() const;
    // Keeps the ZUDEV_BIN_PATH a pane's program was given.
    void note_zudev_bin(uint64_t pane, std::string path);
    std::optional<std::string> zudev_bin(uint64_t pane) const;
    // Held shared by every batch of Spawns while it is sent; a keeper
    // hand-over takes it alone, so that no batch is half-sent across it.
    std::shared_mutex& spawn_gate() const;

    // An upgrade's state, until live upgrades come: never a candidate,
    // never superseded.
    bool is_candidate() const;
    bool superseded() const;

private:
    struct Members;
    explicit Brain(std::unique_ptr<Members> members);
    static std::pair<std::shared_ptr<Brain>, control::EventReceiver> build(
        std::shared_ptr<KpSink> sink, BrainOptions options, KeeperFacts keeper,
        std::string instance, std::string boot_id, session::Session session,
        const base::Clock& clock);
    void start_session_clock(control::EventReceiver events);
    // The pane's watchers' stream, under the routes' lock.
    pane::Pane::SubPump stream_route() const;
    void remove_pane(uint64_t number, const std::shared_ptr<pane::Pane>& pane);
    std::optional<std::string> seed(const mux_proto::kp::Checkpoint& record);
    void input_ack(const mux_proto::kp::InputAck& record);

    std::unique_ptr<Members> m_;
};

}  // namespace brisel_mux::serve::brain
