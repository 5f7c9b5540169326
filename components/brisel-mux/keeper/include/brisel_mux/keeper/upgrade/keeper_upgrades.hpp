// The upgrade and hand-off side of a keeper that has a state folder: the
// live upgrade runs in it, and a keeper hand-off joins it through its gate.
//
// It decides what each brain record meets while an upgrade is under way:
// the live brain's records are frozen once the candidate has asked to
// commit, the candidate's replies staged, the records of brains an upgrade
// retired dropped (keys, sizes and signals of a superseded brain excepted),
// and the requests that drive an upgrade go to `candidate::Requests`. A
// record that goes on is carried out while the upgrade state is read-locked,
// so no commit is decided halfway through it.
//
// With a hand-off gate set, the gate answers Handoff requests, takes the
// brain's mark and holds records while a hand-off runs; without one, a
// Handoff is refused. The hand-off switches its hold under the upgrade
// state's write lock (`exclusive`) and the gate looks at it under the read
// lock, so a record is either held or carried out whole before the switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "brisel_mux/keeper/brain_link/records.hpp"
#include "brisel_mux/keeper/handoff/gate.hpp"
#include "brisel_mux/keeper/upgrade/candidate.hpp"
#include "brisel_mux/keeper/upgrade/upgrade.hpp"

namespace brisel_mux::keeper::keeper_upgrades {

using records::Record;

class KeeperUpgrades final : public records::Upgrades, private upgrade::Host {
public:
    KeeperUpgrades(std::shared_ptr<outbox::Outbox> outbox,
                   std::unique_ptr<candidate::Launcher> launcher,
                   base::Clock& clock = base::SystemClock::instance());
    KeeperUpgrades(const KeeperUpgrades&) = delete;
    KeeperUpgrades& operator=(const KeeperUpgrades&) = delete;

    // The record handling it works on; set once, before any record flows.
    void bind(records::Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }
    // The keeper hand-off's gate (none: hand-offs are refused).
    void set_gate(handoff::Gate* gate) { gate_.store(gate); }

    upgrade::Upgrade& upgrade() { return upgrade_; }
    candidate::Requests& requests() { return requests_; }

    // ---- records::Upgrades ----
    std::optional<std::string> request(uint64_t conn, const Record& record) override;
    bool take_mark(uint64_t token) override;
    bool admit(uint64_t conn, Record& record) override;
    std::optional<std::string> pass(uint64_t conn, Record& record, const Carry& carry) override;
    // Under the upgrade state's write lock.
    void exclusive(const std::function<void()>& fn) override;
    void track(uint64_t conn, uint64_t attempt) override { upgrade_.track(conn, attempt); }
    void untrack(uint64_t conn, uint64_t attempt) override { upgrade_.untrack(conn, attempt); }
    bool superseded(uint64_t conn) override;
    void ended(uint64_t conn, const std::optional<std::string>& reason) override {
        requests_.connection_ended(conn, reason);
    }

private:
    // ---- upgrade::Host ----
    std::vector<std::shared_ptr<core::Core>> cores() override;
    base::Result<void, std::string> carry_out(uint64_t conn, Record record) override;

    // The upgrade gate under the read lock `r`: true when the record goes
    // on; otherwise it was held for a hand-off, frozen, staged or dropped.
    bool admit_locked(const upgrade::Upgrade::Read& r, uint64_t conn, Record& record);

    records::Dispatcher* dispatcher_ = nullptr;
    std::atomic<handoff::Gate*> gate_{nullptr};
    // Refuses Handoff requests while no gate is set.
    std::unique_ptr<records::Upgrades> no_handoff_;
    std::unique_ptr<candidate::Launcher> launcher_;
    upgrade::Upgrade upgrade_;
    candidate::Requests requests_;
};

}  // namespace brisel_mux::keeper::keeper_upgrades
