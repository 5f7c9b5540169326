// A brain's side of live upgrades, as far as a brain that only serves
// needs it.
//
// A brain is never an upgrade's candidate yet: `Upgrade` is never a
// candidate, never frozen and never superseded, and `HoldingSink` passes
// every record straight on. Live upgrades give both their real states.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brisel_mux/serve/kp_sink.hpp"

namespace brisel_mux::serve::upgrade {

class Upgrade {
public:
    bool candidate() const { return candidate_.load(); }
    // Client requests are put off while an upgrade commits: never yet.
    bool frozen() const { return false; }
    bool superseded() const { return false; }

private:
    std::atomic<bool> candidate_{false};
};

// The brain's KP sink around the keeper connection's.
class HoldingSink final : public KpSink {
public:
    explicit HoldingSink(std::shared_ptr<KpSink> forward) : forward_(std::move(forward)) {}

    void send(const mux_proto::kp::Record& record) override { forward_->send(record); }
    bool holding() const override { return false; }
    std::optional<std::string> candidate_error() const override;
    void fail_candidate(std::string text) override;

private:
    std::shared_ptr<KpSink> forward_;
    mutable std::mutex mu_;
    std::optional<std::string> failure_;  // guarded by mu_
};

// Records which versions this brain uses; nothing is recorded yet.
void collect_versions();

}  // namespace brisel_mux::serve::upgrade
