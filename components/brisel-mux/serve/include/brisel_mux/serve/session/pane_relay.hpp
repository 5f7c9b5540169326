// The pane record's hold on the pane's agent telemetry.
//
// The relay itself, with its readings and their fresh marks, belongs to the
// telemetry code, which implements `PaneRelay`. The session only needs to
// tell it that the pane's agent changed, to copy it with an undo point, and
// to read what clients are shown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace brisel_mux::serve::session {

// Whose telemetry a relay carries: the pane's keeper number and binding
// epoch at the time it was bound, and the agent session it reports on.
struct RelayIdentity {
    uint64_t keeper = 0;
    uint64_t binding_epoch = 0;
    std::string source;
    std::string agent;
    std::string session;

    friend bool operator==(const RelayIdentity&, const RelayIdentity&) = default;
};

class PaneRelay {
public:
    virtual ~PaneRelay() = default;

    // A copy that shares nothing with this relay.
    virtual std::unique_ptr<PaneRelay> clone() const = 0;
    virtual const RelayIdentity& identity() const = 0;
    // The pane's agent changed: every reading held is no longer fresh.
    virtual void mark_stale() = 0;
    // The stable record as clients get it, ages as stored; none when there
    // is nothing to give.
    virtual std::optional<base::json::Json> stable() const = 0;
    // The same with ages brought up to `now`.
    virtual std::optional<base::json::Json> snapshot(base::MonoTime now) const = 0;
};

// A pane record's relay: absent, or one relay owned by the record. Copying
// the slot copies the relay (`PaneRelay::clone`), so an undo point shares
// nothing with the session.
class RelaySlot {
public:
    RelaySlot() = default;
    explicit RelaySlot(std::unique_ptr<PaneRelay> relay) : relay_(std::move(relay)) {}
    RelaySlot(const RelaySlot& other) : relay_(other.relay_ ? other.relay_->clone() : nullptr) {}
    RelaySlot& operator=(const RelaySlot& other) {
        if (this != &other) relay_ = other.relay_ ? other.relay_->clone() : nullptr;
        return *this;
    }
    RelaySlot(RelaySlot&&) noexcept = default;
    RelaySlot& operator=(RelaySlot&&) noexcept = default;

    explicit operator bool() const { return relay_ != nullptr; }
    PaneRelay* get() { return relay_.get(); }
    const PaneRelay* get() const { return relay_.get(); }
    PaneRelay* operator->() { return relay_.get(); }
    const PaneRelay* operator->() const { return relay_.get(); }
    void reset(std::unique_ptr<PaneRelay> relay = nullptr) { relay_ = std::move(relay); }

private:
    std::unique_ptr<PaneRelay> relay_;
};

}  // namespace brisel_mux::serve::session
