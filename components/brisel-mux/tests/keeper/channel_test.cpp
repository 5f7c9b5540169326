#include <pthread.h>

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/channel.hpp"
#include "brisel_mux/keeper/threads.hpp"

namespace {

using namespace brisel_mux::keeper;

TEST(Channel, DeliversInOrderUntilEverySenderHasGone) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> tx2 = tx;
    EXPECT_FALSE(tx.send(1));
    EXPECT_FALSE(tx2.send(2));
    EXPECT_FALSE(tx.send(3));
    tx.reset();
    EXPECT_EQ(rx.recv(), 1);
    tx2.reset();
    // Items queued before the last sender went are still delivered.
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, ASendFailsOnceTheReceiverHasGone) {
    auto [tx, rx] = make_channel<std::string>();
    EXPECT_FALSE(tx.send("kept"));
    rx.close();
    EXPECT_EQ(tx.send("late"), std::optional<std::string>("late"));
}

TEST(Channel, ABlockedReceiverWakesForItemsAndForTheEnd) {
    auto [tx, rx] = make_channel<int>();
    std::vector<int> got;
    OwnedThread t = spawn_named("channel test", [&rx = rx, &got] {
        while (auto v = rx.recv()) got.push_back(*v);
    });
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(tx.send(i));
    tx.reset();
    t.join();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[size_t(i)], i);
}

TEST(Threads, RunUnderTheirNameAndAGuardThatLogsPanics) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    std::string full, system(32, '\0');
    {
        OwnedThread t = spawn_named("brain 12345 writer", [&] {
            full = current_thread_name();
            pthread_getname_np(pthread_self(), system.data(), system.size());
            throw std::runtime_error("boom");
        });
    }  // joined here
    EXPECT_EQ(full, "brain 12345 writer");
    EXPECT_STREQ(system.c_str(), "brain 12345 wri");
    EXPECT_TRUE(capture->contains("thread `brain 12345 writer` panicked: boom"));
}

}  // namespace
