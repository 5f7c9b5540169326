// Helpers for the keeper link's tests: connected socket pairs, the keeper's
// side of a link, and clocks that tests move by hand.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "mux_proto/frame.hpp"
#include "mux_proto/kp.hpp"
#include "os/fd.hpp"
#include "os/pipe.hpp"
#include "test_support/eventually.hpp"

namespace brisel_mux::serve::run::testing {

namespace kp = mux_proto::kp;

// Both ends of a fresh stream socket pair, as connections.
inline std::pair<std::shared_ptr<os::pipe::PipeConn>, std::shared_ptr<os::pipe::PipeConn>>
socket_pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto a = os::pipe::PipeConn::adopt(os::Fd(fds[0]));
    auto b = os::pipe::PipeConn::adopt(os::Fd(fds[1]));
    EXPECT_TRUE(a && b);
    return {std::make_shared<os::pipe::PipeConn>(std::move(*a)),
            std::make_shared<os::pipe::PipeConn>(std::move(*b))};
}

// The next record on `conn`; none at its end or on an error.
inline std::optional<kp::Record> next_record(os::pipe::PipeConn& conn) {
    auto frame = mux_proto::read_frame(conn, mux_proto::mw::MAX_PAYLOAD);
    if (!frame || !*frame) return std::nullopt;
    auto record = kp::Record::from_frame(**frame);
    if (!record || !*record) return std::nullopt;
    return std::move(**record);
}

inline void put(os::pipe::PipeConn& conn, const kp::Record& record) {
    auto sent = conn.write_all(record.to_frame());
    ASSERT_TRUE(sent) << sent.error().message();
}

// The pane numbers of a list of Output records, in order.
inline std::vector<uint64_t> panes_of(const std::vector<kp::Record>& records) {
    std::vector<uint64_t> panes;
    for (const auto& r : records) {
        if (const auto* out = r.get<kp::Output>()) panes.push_back(out->pane);
        if (const auto* in = r.get<kp::Processed>()) panes.push_back(in->pane);
    }
    return panes;
}

// A clock whose sleeps return at once, moving its time to their deadline:
// code that retries on a clock runs through its waits without waiting.
class JumpClock final : public base::Clock {
public:
    base::MonoTime now() const override {
        std::lock_guard lock(mu_);
        return now_;
    }
    base::WallTime wall_now() const override { return base::WallTime{} + now().time_since_epoch(); }
    void sleep_until(base::MonoTime deadline) override {
        std::lock_guard lock(mu_);
        if (deadline > now_) now_ = deadline;
    }

private:
    mutable std::mutex mu_;
    base::MonoTime now_ = base::MonoTime{} + std::chrono::hours(1);
};

// Waits until a thread sleeps on `clock`, then moves it on by `by`.
inline void step(base::ManualClock& clock, std::chrono::nanoseconds by) {
    ASSERT_TRUE(test_support::eventually([&] { return clock.sleepers() > 0; }));
    clock.advance(by);
}

}  // namespace brisel_mux::serve::run::testing
