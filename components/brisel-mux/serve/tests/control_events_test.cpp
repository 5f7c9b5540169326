#include "brisel_mux/serve/control/events.hpp"

#include <gtest/gtest.h>

namespace brisel_mux::serve::control {
namespace {

using namespace std::chrono_literals;

TEST(EventChannel, HandsOverWhatIsQueuedThenEndsOnceClosed) {
    auto [sender, receiver] = make_event_channel();
    auto nothing_yet = receiver.recv_for(0ms);  // the time ran out
    ASSERT_TRUE(nothing_yet);
    EXPECT_TRUE(nothing_yet->empty());
    sender.send({"pane.bell", 1});
    sender.send({"pane.notify", 2});
    auto copy = sender;
    copy.close();
    sender.send({"late", 3});  // dropped: the channel is closed
    auto got = receiver.recv_for(0ms);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].kind, "pane.bell");
    EXPECT_EQ((*got)[1].data, 2);
    EXPECT_FALSE(receiver.recv_for(1s));  // closed and empty: at once
}

TEST(EventChannel, ClosesWhenTheLastSenderGoes) {
    auto [sender, receiver] = make_event_channel();
    { auto moved = std::move(sender); }
    EXPECT_FALSE(receiver.recv_for(1s));
}

}  // namespace
}  // namespace brisel_mux::serve::control
