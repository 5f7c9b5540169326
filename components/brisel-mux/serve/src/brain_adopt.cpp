// Starting a pane's actor, and taking over the panes a keeper holds.
#include <fmt/format.h>

#include "base/log.hpp"
#include "brain_members.hpp"

namespace brisel_mux::serve::brain {

namespace kp = mux_proto::kp;
using base::log::Level;

namespace {

// The actor and its mailbox, handed whole to the actor's thread.
struct ActorJob {
    actor::Actor actor;
    pane::MailReceiver mailbox;
};

// The activity state an adopted pane's agent starts in.
constexpr uint8_t ADOPTED_STATE = 4;

}  // namespace

std::shared_ptr<pane::Pane> Brain::start_pane(uint64_t number, pane::Wire wire, actor::Start start,
                                              bool adopted) {
    const KeeperFacts keeper = this->keeper();
    actor::Hooks hooks;
    hooks.keeper_takes_park_sync = keeper.kp > 3;
    hooks.sub_pump = stream_route();

    auto [sender, receiver] = pane::make_mailbox(m_->backlog);
    auto made = std::make_shared<pane::Pane>(number, std::move(sender), std::move(wire));
    made->adopted.store(adopted);

    auto job = std::make_shared<ActorJob>(ActorJob{
        actor::Actor(made, m_->sink, m_->options.tuning, start, palette(), hooks, m_->clock),
        std::move(receiver)});
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto thread = os::thread::NamedThread::start(fmt::format("pane {} actor", number), [job, done] {
        struct Mark {
            std::atomic<bool>& done;
            ~Mark() { done.store(true); }
        } mark{*done};
        job->actor.run(std::move(job->mailbox));
    });
    // A thread that could not start was logged by its start; the pane is
    // still registered, and its mailbox swallows what it is told.

    std::vector<ActorThread> finished;
    {
        std::lock_guard lock(m_->threads_mu);
        auto& actors = m_->actors;
        for (auto it = actors.begin(); it != actors.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = actors.erase(it);
            } else {
                ++it;
            }
        }
        if (thread) actors.push_back(ActorThread{made, std::move(*thread), done});
    }
    for (auto& f : finished) f.thread.join();

    std::shared_ptr<pane::Pane> replaced;
    {
        std::unique_lock lock(m_->panes_mu);
        auto& slot = m_->panes[number];
        replaced = std::move(slot);
        slot = made;
    }
    // The replaced pane's actor holds its own pane, so its mailbox would
    // never close: it is told to end.
    if (replaced) replaced->tell(pane::Stop{});
    return made;
}

std::map<uint64_t, std::string> Brain::place_keeper_panes(const std::vector<kp::PaneRecord>&) {
    // The session holds no restored pane records yet, so there is nothing
    // to place the keeper's panes into.
    return {};
}

ActorOutlets Brain::actor_outlets(const std::string&) {
    ActorOutlets outlets;
    outlets.events = m_->events;
    // Journals are kept with the state store; a brain without one keeps
    // none.
    outlets.keeper_takes_park_sync = keeper().kp > 3;
    return outlets;
}

void Brain::adopt(std::vector<kp::PaneRecord> entries) {
    // Panes the session placed get their journals here once the state
    // store keeps them.
    [[maybe_unused]] const auto placed = place_keeper_panes(entries);
    const KeeperFacts keeper = this->keeper();
    for (auto& entry : entries) {
        const uint64_t number = entry.id;
        if (!entry.bin_path.empty()) {
            std::lock_guard lock(m_->bins_mu);
            m_->bin_paths[number] = entry.bin_path;
        }
        pane::Wire wire(entry.cols, entry.rows, false, m_->clock.now());
        wire.resume_limit = entry.out_offset;
        if (entry.exited) {
            wire.exit = pane::Exit{static_cast<int32_t>(entry.exited->code), entry.exited->how,
                                   entry.out_offset};
        }
        auto pane =
            start_pane(number, std::move(wire), actor::StartUnbuilt{entry.answered_through}, true);
        pane->pid.store(entry.pid);
        if (entry.exited) pane->exited.store(true);
        BRISEL_LOG(Level::Info, LOG_TARGET,
                   "pane {} adopted: output at {}, ring from {}, checkpoint at {}, answered "
                   "through {}",
                   number, entry.out_offset, entry.ring_start, entry.checkpoint_offset,
                   entry.answered_through);
        // A candidate of a KP 5 keeper rebuilds its panes from pinned
        // preparations instead.
        if (!(is_candidate() && keeper.kp > 4)) {
            m_->sink->send(kp::Fetch{number, entry.checkpoint_offset});
        }
        if (entry.exited) {
            pane_exited(number, static_cast<int32_t>(entry.exited->code));
        } else {
            m_->agents.note_state(number, ADOPTED_STATE, m_->clock.now());
        }
    }
    // The letters relay's pane records would be written into the session
    // here; the relay holds none yet.
}

}  // namespace brisel_mux::serve::brain
