// The upgrade side of a keeper that cannot start a brain or hand itself on:
// every upgrade and hand-off request is refused in the usual words, and
// nothing is ever held back.
#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/brain_link/records.hpp"

namespace brisel_mux::keeper::records {
namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view TARGET = "keeper";
constexpr uint8_t REFUSED_PHASE = 5;

class NoUpgrades final : public Upgrades {
public:
    explicit NoUpgrades(std::shared_ptr<outbox::Outbox> outbox) : outbox_(std::move(outbox)) {}

    std::optional<std::string> request(uint64_t conn, const Record& record) override {
        const bool live = conn != 0 && conn == outbox_->current();
        const uint16_t version = outbox_->kp(conn).value_or(0);
        if (record.get<kp::SpawnBrain>()) {
            const char* why = !live ? "only the live brain may ask for an upgrade"
                              : version < kp::UPGRADE_VERSION
                                  ? "live upgrade deferred: fixed event barriers require "
                                    "negotiated KP5"
                                  : "this keeper has no state directory to start a brain in";
            BRISEL_LOG(base::log::Level::Warn, TARGET, "brain {}'s upgrade refused: {}", conn, why);
            outbox_->send_to(conn, kp::UpgradeState{REFUSED_PHASE, 0, why});
        } else if (record.get<kp::Handoff>()) {
            const char* why = !live ? "only the live brain may hand the keeper over"
                                    : "this keeper was started without a configuration to hand on";
            BRISEL_LOG(base::log::Level::Warn, TARGET, "{}",
                       kp::handoff_refused_words(std::to_string(conn), why));
            outbox_->send_to(conn, kp::HandoffState{kp::HANDOFF_REFUSED, why, 0});
        } else {
            if (auto words = kp::gate_refusal(record.kind(), version)) return std::string(*words);
            BRISEL_LOG(base::log::Level::Info, TARGET,
                       "brain {}: a {} with no upgrade under way is dropped", conn, record.name());
        }
        return std::nullopt;
    }

    bool take_mark(uint64_t) override { return false; }
    bool admit(uint64_t, Record&) override { return true; }

    void track(uint64_t conn, uint64_t attempt) override {
        const char* why = attempt == 0 || conn != outbox_->current()
                              ? "only the live brain may number events for an upgrade"
                              : "this keeper does not number pane events";
        BRISEL_LOG(base::log::Level::Warn, TARGET, "brain {}: Track {} refused: {}", conn, attempt,
                   why);
        outbox_->send_to(conn, kp::Tracked{attempt, false, 0, why});
    }
    void untrack(uint64_t, uint64_t) override {}
    bool superseded(uint64_t) override { return false; }
    void ended(uint64_t, const std::optional<std::string>&) override {}

private:
    std::shared_ptr<outbox::Outbox> outbox_;
};

}  // namespace

std::unique_ptr<Upgrades> no_upgrades(std::shared_ptr<outbox::Outbox> outbox) {
    return std::make_unique<NoUpgrades>(std::move(outbox));
}

}  // namespace brisel_mux::keeper::records
