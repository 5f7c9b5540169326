#include "brisel_mux/serve/actor.hpp"

namespace brisel_mux::serve::actor {

struct Actor::State {
    std::shared_ptr<pane::Pane> pane;
};

Actor::Actor(std::shared_ptr<pane::Pane> pane, std::shared_ptr<KpSink>, ActorTuning, Start,
             brisel_vt::term::Palette, Hooks, const base::Clock&)
    : state_(std::make_unique<State>(State{std::move(pane)})) {}
Actor::~Actor() = default;
Actor::Actor(Actor&&) noexcept = default;

void Actor::run(pane::MailReceiver mailbox) {
    while (auto msg = mailbox.recv()) {
        if (std::holds_alternative<pane::Stop>(*msg)) return;
    }
}

}  // namespace brisel_mux::serve::actor
