#include "brisel_mux/keeper/brain_link/channel.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
    std::thread t([&rx = rx, &got] {
        while (auto v = rx.recv()) got.push_back(*v);
    });
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(tx.send(i));
    tx.reset();
    t.join();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[size_t(i)], i);
}

}  // namespace
