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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/actor.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/kp_sink.hpp"
#include "brisel_mux/serve/pane/backlog.hpp"
#include "brisel_mux/serve/pane/wire.hpp"
#include "mux_proto/kp.hpp"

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

    // Set once; a second set is ignored.
    void set_binary_sha(std::string sha);
    std::optional<std::string> binary_sha() const;
    void set_hook_env(std::filesystem::path compat_pipe, std::string own_path);

    // An upgrade's state, until live upgrades come: never a candidate,
    // never superseded.
    bool is_candidate() const;
    bool superseded() const;

private:
    struct Members;
    explicit Brain(std::unique_ptr<Members> members);
    std::unique_ptr<Members> m_;
};

}  // namespace brisel_mux::serve::brain
