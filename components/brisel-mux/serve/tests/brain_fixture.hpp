// Shared by the brain tests: a keeper sink and a client that record what
// they are given, and a brain over a manual clock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "recording_sink.hpp"
#include "base/log.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"

namespace brisel_mux::serve::brain::testing {

namespace kp = mux_proto::kp;

using RecordingKpSink = serve::testing::RecordingKpSink;

// A session subscriber: keeps every event it is sent.
class RecordingClient final : public control::ReplySink {
public:
    explicit RecordingClient(uint64_t id) : id_(id) {}
    uint64_t id() const override { return id_; }
    void event(std::string kind, base::json::Json data) override {
        std::lock_guard lock(mu_);
        events_.emplace_back(std::move(kind), std::move(data));
    }
    void respond(const mux_proto::ctrl::Response&) override {}

    std::vector<std::pair<std::string, base::json::Json>> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }

private:
    uint64_t id_;
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, base::json::Json>> events_;
};

struct BrainTest : ::testing::Test {
    BrainTest() : sink(std::make_shared<RecordingKpSink>()) {
        brain = Brain::make(sink, BrainOptions{}, KeeperFacts{"boot", "0.3.5", "", 4}, "test-brain",
                            "brain-boot", clock);
    }

    // A pane whose tape is live and starts at `start`.
    std::shared_ptr<pane::Pane> live_pane(uint64_t number, uint64_t start = 0) {
        pane::Wire wire(80, 24, true, clock.now());
        wire.tape.reset(start);
        return brain->start_pane(number, std::move(wire), actor::StartSized{80, 24}, false);
    }

    std::shared_ptr<base::log::CaptureLogger> log = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped{log};
    base::ManualClock clock;
    std::shared_ptr<RecordingKpSink> sink;
    std::shared_ptr<Brain> brain;
};

}  // namespace brisel_mux::serve::brain::testing
