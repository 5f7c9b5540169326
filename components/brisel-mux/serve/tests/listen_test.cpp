#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "brisel_mux/serve/listen.hpp"
#include "brisel_mux/serve/out.hpp"
#include "test_support/eventually.hpp"

namespace brisel_mux::serve::listen {
namespace {

using namespace std::chrono_literals;

// A listener whose accept blocks until a client is let in or it is
// cancelled; cancelled, every later accept fails at once.
class FakeListener {
public:
    // True for a client, false once cancelled.
    bool accept() {
        std::unique_lock lock(mu_);
        ++waits_;
        cv_.wait(lock, [this] { return cancelled_ || clients_ > 0; });
        if (cancelled_) return false;
        --clients_;
        return true;
    }
    void let_in() {
        std::lock_guard lock(mu_);
        ++clients_;
        cv_.notify_all();
    }
    void cancel() {
        std::lock_guard lock(mu_);
        cancelled_ = true;
        cv_.notify_all();
    }
    int waits() {
        std::lock_guard lock(mu_);
        return waits_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int clients_ = 0;
    int waits_ = 0;
    bool cancelled_ = false;
};

// The accept loop as the brain runs it over a gate; counts what it accepted.
void accept_loop(ListenGate& gate, FakeListener& listener, std::atomic<int>& accepted) {
    while (gate.waiting([&listener] { listener.cancel(); })) {
        if (!listener.accept()) break;
        ++accepted;
    }
    gate.stopped();
}

TEST(ListenGate, StopWakesTheWaitingLoopAndWaitsForItToLeave) {
    ListenGate gate;
    FakeListener listener;
    std::atomic<int> accepted{0};
    std::thread loop([&] { accept_loop(gate, listener, accepted); });
    listener.let_in();
    ASSERT_TRUE(test_support::eventually([&] { return accepted == 1 && listener.waits() == 2; }));
    gate.stop();
    EXPECT_TRUE(gate.is_stopped());
    EXPECT_TRUE(gate.stop_asked());
    loop.join();
    EXPECT_EQ(accepted, 1);
}

TEST(ListenGate, ALoopThatComesAfterTheStopNeverWaits) {
    ListenGate gate(10ms);
    gate.stop();
    EXPECT_FALSE(gate.is_stopped());
    FakeListener listener;
    std::atomic<int> accepted{0};
    accept_loop(gate, listener, accepted);
    EXPECT_EQ(listener.waits(), 0);
    EXPECT_TRUE(gate.is_stopped());
}

TEST(ListenGate, ALoopThatNeverLeavesIsLeftBehind) {
    ListenGate gate(20ms);
    bool woken = false;
    ASSERT_TRUE(gate.waiting([&] { woken = true; }));
    gate.stop();  // returns although nobody reports stopped
    EXPECT_TRUE(woken);
    EXPECT_FALSE(gate.is_stopped());
}

// Stops racing a loop that keeps accepting: the loop always ends and the
// stop never misses a wait that started after it.
TEST(ListenGate, StopRacingTheLoopAlwaysEndsIt) {
    for (int round = 0; round < 200; ++round) {
        ListenGate gate(10s);
        FakeListener listener;
        std::atomic<int> accepted{0};
        std::thread loop([&] { accept_loop(gate, listener, accepted); });
        for (int i = 0; i < round % 4; ++i) listener.let_in();
        gate.stop();
        EXPECT_TRUE(gate.is_stopped()) << round;
        loop.join();
    }
}

class FakeConn {
public:
    bool is_closed() const { return closed_; }
    void end_all(uint8_t reason, std::string_view text) {
        ended_ = std::to_string(reason) + " " + std::string(text);
        closed_ = true;
    }
    void close() { closed_ = true; }
    std::string ended() const { return ended_; }

private:
    std::atomic<bool> closed_{false};
    std::string ended_;
};

TEST(ConnectionList, CountsOnlyConnectionsThatExistAndAreOpen) {
    ConnectionList<FakeConn> list;
    EXPECT_EQ(list.open_count(), 0u);
    auto a = std::make_shared<FakeConn>();
    auto b = std::make_shared<FakeConn>();
    auto c = std::make_shared<FakeConn>();
    for (const auto& conn : {a, b, c}) EXPECT_TRUE(list.add(conn));
    EXPECT_EQ(list.open_count(), 3u);
    b->close();
    c.reset();
    EXPECT_EQ(list.open_count(), 1u);
    EXPECT_EQ(a->ended(), "");
}

TEST(ConnectionList, EachAddDropsTheConnectionsThatAreGone) {
    ConnectionList<FakeConn> list;
    auto kept = std::make_shared<FakeConn>();
    list.add(kept);
    for (int i = 0; i < 1000; ++i) list.add(std::make_shared<FakeConn>());
    EXPECT_EQ(list.entries(), 2u);
}

TEST(ConnectionList, CloseTakesTheListAndLaterConnectionsAreEndedAtOnce) {
    ConnectionList<FakeConn> list;
    auto a = std::make_shared<FakeConn>();
    auto gone = std::make_shared<FakeConn>();
    auto b = std::make_shared<FakeConn>();
    for (const auto& conn : {a, gone, b}) list.add(conn);
    gone.reset();
    const auto live = list.close();
    EXPECT_EQ(live, (std::vector<std::shared_ptr<FakeConn>>{a, b}));
    EXPECT_TRUE(list.is_closing());
    EXPECT_EQ(list.open_count(), 0u);
    EXPECT_EQ(list.entries(), 0u);

    auto late = std::make_shared<FakeConn>();
    EXPECT_FALSE(list.add(late));
    EXPECT_EQ(late->ended(), "2 the brain was upgraded");
    EXPECT_EQ(list.entries(), 0u);
    EXPECT_TRUE(list.close().empty());
}

// The brain lists its connections' output queues themselves.
TEST(ConnectionList, ListsOutputQueues) {
    base::ManualClock clock;
    ConnectionList<out::ConnOut> list;
    auto open = out::ConnOut::create(1, clock);
    EXPECT_TRUE(list.add(open));
    EXPECT_EQ(list.open_count(), 1u);
    open->close(false);
    EXPECT_EQ(list.open_count(), 0u);
    list.close();
    auto late = out::ConnOut::create(2, clock);
    EXPECT_FALSE(list.add(late));
    EXPECT_TRUE(late->is_closed());
}

// Connections arriving on many threads while the list is closed: each one
// is either handed to the closer or ended by the list, never both, never
// neither.
TEST(ConnectionList, AConnectionIsListedOrEndedNeverBothUnderRaces) {
    ConnectionList<FakeConn> list;
    constexpr int THREADS = 8;
    constexpr int EACH = 500;
    std::vector<std::vector<std::shared_ptr<FakeConn>>> made(THREADS);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < EACH; ++i) {
                auto conn = std::make_shared<FakeConn>();
                list.add(conn);
                made[t].push_back(std::move(conn));
            }
        });
    }
    ASSERT_TRUE(test_support::eventually([&] { return started == THREADS; }));
    const auto live = list.close();
    for (auto& thread : threads) thread.join();
    const std::set<FakeConn*> handed = [&] {
        std::set<FakeConn*> s;
        for (const auto& conn : live) s.insert(conn.get());
        return s;
    }();
    size_t ended = 0;
    for (const auto& batch : made) {
        for (const auto& conn : batch) {
            const bool was_ended = !conn->ended().empty();
            EXPECT_NE(was_ended, handed.contains(conn.get()));
            ended += was_ended;
        }
    }
    EXPECT_EQ(ended + handed.size(), size_t(THREADS * EACH));
}

}  // namespace
}  // namespace brisel_mux::serve::listen
