// A keeper stand-in for the upgrade's tests: panes' cores, an outbox with
// fake brains in its places, and a record stage that notes what it is given.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.hpp"
#include "brisel_mux/keeper/upgrade/upgrade.hpp"
#include "support/fake_brain.hpp"

namespace upgrade_test {

namespace kp = mux_proto::kp;
using namespace brisel_mux::keeper;

class FakeHost final : public upgrade::Host {
public:
    std::vector<std::shared_ptr<core::Core>> cores() override {
        std::lock_guard lock(mu);
        return panes;
    }
    base::Result<void, std::string> carry_out(uint64_t conn, kp::Record record) override {
        std::lock_guard lock(mu);
        carried.emplace_back(conn, std::move(record));
        if (refuse_next) {
            refuse_next = false;
            return base::fail_with(std::string("no such pane"));
        }
        return {};
    }

    std::mutex mu;
    std::vector<std::shared_ptr<core::Core>> panes;
    std::vector<std::pair<uint64_t, kp::Record>> carried;
    bool refuse_next = false;
};

class FakeChild final : public upgrade::Child {
public:
    explicit FakeChild(uint32_t pid) : pid_(pid) {}
    uint32_t pid() const override { return pid_; }
    std::optional<std::string> ended() override { return *exit; }
    void kill() override { *killed = true; }
    void reap() override { *reaped = true; }

    // Shared so a test can look after the attempt has let the child go.
    std::shared_ptr<std::optional<std::string>> exit =
        std::make_shared<std::optional<std::string>>();
    std::shared_ptr<bool> killed = std::make_shared<bool>(false);
    std::shared_ptr<bool> reaped = std::make_shared<bool>(false);

private:
    uint32_t pid_;
};

inline const upgrade::Nonce NONCE = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr uint64_t LIVE = 1;
inline constexpr uint64_t CANDIDATE = 2;
inline constexpr uint32_t CANDIDATE_PID = 4242;

struct Keeper {
    base::ManualClock clock;
    std::shared_ptr<outbox::Outbox> box = std::make_shared<outbox::Outbox>();
    FakeHost host;
    upgrade::Upgrade up{box, host, clock};
    std::map<uint64_t, Receiver<outbox::Queued>> brains;
    std::vector<std::unique_ptr<keeper_test::FakeBrain>> peers;

    // A brain's slot with a fake brain at its other end.
    outbox::Slot slot(uint64_t id, uint16_t version = kp::UPGRADE_VERSION) {
        auto [peer, conn] = keeper_test::FakeBrain::connect();
        peers.push_back(std::move(peer));
        auto [s, rx] = outbox::make_slot(id, version, conn);
        brains.insert_or_assign(id, std::move(rx));
        return std::move(s);
    }
    void attach_live(uint64_t id = LIVE, uint16_t version = kp::UPGRADE_VERSION) {
        box->attach(slot(id, version));
    }
    // A running pane served by `live`, with `out` bytes of output.
    std::shared_ptr<core::Core> pane(uint64_t id, size_t out, uint64_t live = LIVE) {
        core::CoreState s;
        s.live = live;
        s.cols = 80;
        s.rows = 24;
        auto c = std::make_shared<core::Core>(box, id, core::PaneFacts{}, std::move(s), clock);
        if (out > 0) c->push_output(base::Bytes(out, 'o'), 0, 0);
        host.panes.push_back(c);
        return c;
    }
    // Records queued for brain `id` since the last look.
    std::vector<kp::Record> sent(uint64_t id) {
        std::vector<kp::Record> out;
        while (auto q = brains.at(id).try_recv()) out.push_back(std::move(q->record));
        return out;
    }
    template <class T>
    std::vector<T> sent_of(uint64_t id) {
        std::vector<T> out;
        for (auto& r : sent(id)) {
            if (auto* t = r.get<T>()) out.push_back(std::move(*t));
        }
        return out;
    }
    // Opens an attempt asked for by the live brain, panes held, with a
    // fake candidate process; gives the child's observers.
    FakeChild* open_attempt() {
        auto a = std::make_unique<upgrade::Attempt>(
            NONCE, "/opt/brisel-mux", std::vector<std::string>{"serve"}, LIVE, clock.now());
        auto child = std::make_unique<FakeChild>(CANDIDATE_PID);
        FakeChild* seen = child.get();
        a->child = std::move(child);
        a->candidate_pid = CANDIDATE_PID;
        up.hold_all(true);
        up.open(std::move(a));
        return seen;
    }
    // The live brain pins a checkpoint of `c` at its present end.
    bool prepare(core::Core& c, uint64_t attempt) {
        uint64_t incarnation, seq, end;
        {
            auto s = c.state();
            if (!s->journal) return false;
            incarnation = s->journal->incarnation();
            seq = s->journal->last_seq();
            end = s->ring.end();
        }
        auto cp = kp::barrier::make_preparation(100 + c.pane(), seq, end, 80, 24, 0, 0,
                                                {'M', 'U', 'X', 'C'});
        kp::PreparationKey key{attempt, c.pane(), incarnation, cp.id, cp.digest};
        return c.prepare(LIVE, key, cp, false).accepted;
    }
};

// What a brain that applied every event up to the cut states about a pane.
inline kp::ReadyClaim claim_of(const kp::CutPane& m) {
    kp::ReadyClaim c;
    c.pane = m.pane;
    c.incarnation = m.incarnation;
    c.checkpoint_id = m.checkpoint.id;
    c.checkpoint_digest = m.checkpoint.digest;
    c.applied_event_seq = m.event_seq;
    c.out_end = m.out_end;
    c.settled_through = m.out_end;
    c.answered_through = m.answered_through;
    c.cols = m.cols;
    c.rows = m.rows;
    c.cell_width = m.cell_width;
    c.cell_height = m.cell_height;
    c.exited = m.exited;
    return c;
}

}  // namespace upgrade_test
