#include "brisel_mux/keeper/upgrade/keeper_upgrades.hpp"

#include <cassert>

#include <fmt/format.h>

#include "base/log.hpp"

namespace brisel_mux::keeper::keeper_upgrades {

namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view TARGET = "keeper";

bool dropped(uint64_t conn, const Record& record) {
    BRISEL_LOG(base::log::Level::Info, TARGET,
               "brain {}: a {:#04x} the upgrade does not let through is dropped", conn,
               record.kind());
    return false;
}

bool is_key_size_or_signal(const Record& r) {
    return r.get<kp::Input>() || r.get<kp::Resize>() || r.get<kp::Signal>();
}

}  // namespace

KeeperUpgrades::KeeperUpgrades(std::shared_ptr<outbox::Outbox> outbox,
                               std::unique_ptr<candidate::Launcher> launcher, base::Clock& clock)
    : no_handoff_(records::no_upgrades(outbox)),
      launcher_(std::move(launcher)),
      upgrade_(std::move(outbox), *this, clock),
      requests_(upgrade_, *launcher_, true) {}

std::optional<std::string> KeeperUpgrades::request(uint64_t conn, const Record& record) {
    handoff::Gate* gate = gate_.load();
    if (const auto* spawn = record.get<kp::SpawnBrain>()) {
        requests_.handing_off.store(gate != nullptr && gate->running());
        requests_.spawn_brain(conn, *spawn);
    } else if (const auto* commit = record.get<kp::Commit>()) {
        requests_.commit(conn, commit->taken);
    } else if (const auto* handoff = record.get<kp::Handoff>()) {
        if (gate == nullptr) return no_handoff_->request(conn, record);
        const bool busy = upgrade_.read().attempt() != nullptr || upgrade_.starting();
        gate->request(conn, *handoff, busy);
    } else if (const auto* fence = record.get<kp::SourceFence>()) {
        if (auto done = requests_.source_fence(conn, *fence); !done) return done.error();
    } else if (const auto* ready = record.get<kp::Ready>()) {
        if (auto done = requests_.ready(conn, *ready); !done) return done.error();
    }
    return std::nullopt;
}

bool KeeperUpgrades::take_mark(uint64_t token) {
    handoff::Gate* gate = gate_.load();
    return gate != nullptr && gate->take_mark(token);
}

bool KeeperUpgrades::admit(uint64_t conn, Record& record) {
    return admit_locked(upgrade_.read(), conn, record);
}

std::optional<std::string> KeeperUpgrades::pass(uint64_t conn, Record& record, const Carry& carry) {
    auto r = upgrade_.read();
    if (!admit_locked(r, conn, record)) return std::nullopt;
    return carry(record);
}

void KeeperUpgrades::exclusive(const std::function<void()>& fn) {
    auto w = upgrade_.write();
    fn();
}

bool KeeperUpgrades::admit_locked(const upgrade::Upgrade::Read& r, uint64_t conn, Record& record) {
    // The hand-off's hold is switched only under the write lock, so a
    // record it lets by here is carried out before the switch.
    if (handoff::Gate* gate = gate_.load(); gate != nullptr && gate->hold(conn, record)) {
        return false;
    }
    for (const auto& retired : r.retired()) {
        if (retired.conn != conn) continue;
        if (retired.cut_off || !is_key_size_or_signal(record)) return dropped(conn, record);
        return true;
    }
    upgrade::Attempt* a = r.attempt();
    if (a == nullptr) return true;
    bool asked = false;
    {
        std::lock_guard lock(a->commit_mu);
        asked = a->asked_commit.has_value();
    }
    if (conn != 0 && conn == a->candidate.load()) {
        const uint8_t may = records::senders(record.kind());
        if (may & records::sender::CANDIDATE) return true;
        if (asked && (may & records::sender::CANDIDATE_STAGED)) {
            a->stage(std::move(record));
            return false;
        }
        return dropped(conn, record);
    }
    if (conn == a->asker && asked) {
        a->freeze(std::move(record));
        return false;
    }
    return true;
}

bool KeeperUpgrades::superseded(uint64_t conn) {
    auto r = upgrade_.read();
    for (const auto& retired : r.retired()) {
        if (retired.conn == conn) return !retired.cut_off;
    }
    return false;
}

std::vector<std::shared_ptr<core::Core>> KeeperUpgrades::cores() {
    assert(dispatcher_ != nullptr);
    std::vector<std::shared_ptr<core::Core>> out;
    for (auto& pane : dispatcher_->panes()) {
        core::Core* core = &pane->core();
        out.emplace_back(std::move(pane), core);
    }
    return out;
}

base::Result<void, std::string> KeeperUpgrades::carry_out(uint64_t conn, Record record) {
    assert(dispatcher_ != nullptr);
    if (auto error = dispatcher_->carry_out_held(conn, std::move(record))) {
        return base::fail_with(std::move(*error));
    }
    return {};
}

}  // namespace brisel_mux::keeper::keeper_upgrades
