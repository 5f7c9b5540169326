#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel_terminal/event_loop.hpp"
#include "tty_test_util.hpp"

namespace kestrel_terminal::event_loop {
namespace {

namespace channel = tty::channel;
using tty::Poller;
using tty::PtySize;

std::string text_of(const LoopMessage& message) {
    if (const auto* bytes = std::get_if<Bytes>(&message))
        return std::string(base::as_text(bytes->data()));
    if (std::holds_alternative<Empty>(message)) return "<empty>";
    const auto& size = std::get<PtySize>(message);
    return "<resize " + std::to_string(size.lines) + "x" + std::to_string(size.columns) + ">";
}

Bytes owned(std::string_view text) {
    auto b = base::as_bytes(text);
    return Bytes::owned({b.begin(), b.end()});
}

TEST(EventLoopSender, DeliversEachSendersMessagesInOrderAndStopsCleanly) {
    auto poller = std::make_shared<Poller>();
    auto [tx, rx] = channel::make<LoopMessage>(channel::Kind::bounded(16));
    EventLoopSender sender(std::move(tx), poller);

    // The loop: wait for a wake-up, take everything waiting, stop at Empty.
    std::vector<std::string> received;
    std::thread loop([&, rx = std::move(rx)]() mutable {
        for (;;) {
            poller->wait(std::nullopt);
            for (;;) {
                auto got = rx.try_recv();
                if (!std::holds_alternative<LoopMessage>(got)) break;
                auto& message = std::get<LoopMessage>(got);
                if (std::holds_alternative<Empty>(message)) return;
                received.push_back(text_of(message));
            }
        }
    });

    constexpr int PER_THREAD = 300;
    std::vector<std::thread> threads;
    for (char who : {'a', 'b'}) {
        threads.emplace_back([who, s = sender]() mutable {
            for (int i = 0; i < PER_THREAD; ++i) {
                ASSERT_TRUE(s.send(owned(std::string(1, who) + std::to_string(i))).has_value());
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(sender.send(PtySize{30, 100, 0, 0}).has_value());
    ASSERT_TRUE(sender.send(Empty{}).has_value());
    loop.join();

    ASSERT_EQ(received.size(), 2 * PER_THREAD + 1);
    EXPECT_EQ(received.back(), "<resize 30x100>");
    int next_a = 0, next_b = 0;
    for (size_t i = 0; i + 1 < received.size(); ++i) {
        int& next = received[i][0] == 'a' ? next_a : next_b;
        EXPECT_EQ(received[i].substr(1), std::to_string(next++));
    }

    // The loop is gone: the message comes back and nobody is woken.
    poller->wait(std::chrono::milliseconds(0));
    auto refused = sender.send(owned("too late"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), EventLoopSendError::Kind::Closed);
    EXPECT_EQ(refused.error().to_string(), "sending on a closed channel");
    ASSERT_NE(refused.error().message(), nullptr);
    EXPECT_EQ(text_of(*refused.error().message()), "too late");
    EXPECT_FALSE(poller->wait(std::chrono::milliseconds(0)).woken);
}

TEST(EventLoopSender, FailedWakeUpIsReportedButTheMessageStaysSent) {
    auto poller = std::make_shared<Poller>();
    auto [tx, rx] = channel::make<LoopMessage>(channel::Kind::unbounded());
    EventLoopSender sender(std::move(tx), poller);
    poller->close();
    auto sent = sender.send(owned("kept"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind(), EventLoopSendError::Kind::Notify);
    EXPECT_EQ(sent.error().to_string(), "the poller is closed");
    auto got = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<LoopMessage>(got));
    EXPECT_EQ(text_of(std::get<LoopMessage>(got)), "kept");
}

TEST(EventLoopSender, StaticBytesTravelWithoutACopy) {
    static constexpr uint8_t GREETING[] = {'h', 'i'};
    auto poller = std::make_shared<Poller>();
    auto [tx, rx] = channel::make<LoopMessage>(channel::Kind::unbounded());
    EventLoopSender sender(std::move(tx), poller);
    ASSERT_TRUE(sender.send(Bytes::borrowed_static(GREETING)).has_value());
    EXPECT_TRUE(poller->wait(std::chrono::milliseconds(0)).woken);
    auto got = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<LoopMessage>(got));
    const auto& bytes = std::get<Bytes>(std::get<LoopMessage>(got));
    EXPECT_TRUE(bytes.is_borrowed());
    EXPECT_EQ(bytes.data().data(), GREETING);
}

TEST(Notifier, HandsSizesToTheLoopAndIsSilentOnceItIsGone) {
    auto poller = std::make_shared<Poller>();
    auto [tx, rx] = channel::make<LoopMessage>(channel::Kind::unbounded());
    Notifier notifier(EventLoopSender(std::move(tx), poller));
    notifier.on_resize(PtySize{50, 132, 8, 16});
    auto got = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<LoopMessage>(got));
    EXPECT_EQ(std::get<PtySize>(std::get<LoopMessage>(got)), (PtySize{50, 132, 8, 16}));

    { auto gone = std::move(rx); }
    poller->wait(std::chrono::milliseconds(0));
    notifier.on_resize(PtySize{1, 1, 0, 0});  // nothing to see, nothing reported
    EXPECT_FALSE(poller->wait(std::chrono::milliseconds(0)).woken);
}

TEST(Channel, SendsWaitAsTheKindSaysAndFailOnceTheReceiverIsGone) {
    for (auto kind :
         {channel::Kind::unbounded(), channel::Kind::bounded(1), channel::Kind::rendezvous()}) {
        auto [tx, rx] = channel::make<int>(kind);
        // One message waits in the queue (unbounded, bounded) or in its
        // sender (rendezvous) until it is received.
        std::thread sender([tx = tx]() mutable {
            EXPECT_TRUE(tx.send(1).has_value());
            EXPECT_TRUE(tx.send(2).has_value());
        });
        EXPECT_EQ(std::get<int>(rx.recv()), 1);
        EXPECT_EQ(std::get<int>(rx.recv()), 2);
        sender.join();
        EXPECT_TRUE(std::holds_alternative<channel::Empty>(rx.try_recv()));
        { auto gone = std::move(rx); }
        auto refused = tx.send(3);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), 3);
    }
}

TEST(Channel, RendezvousSenderGetsItsMessageBackWhenTheReceiverLeaves) {
    auto [tx, rx] = channel::make<std::string>(channel::Kind::rendezvous());
    std::optional<std::string> back;
    std::thread sender([&, tx = tx]() mutable {
        auto sent = tx.send("unseen");
        if (!sent) back = sent.error();
    });
    // Receive nothing; leave once the sender is waiting or done.
    { auto gone = std::move(rx); }
    sender.join();
    EXPECT_EQ(back, "unseen");
}

TEST(Channel, ReceiverSeesDisconnectionAfterTheLastMessage) {
    auto [tx, rx] = channel::make<int>(channel::Kind::unbounded());
    ASSERT_TRUE(tx.send(5).has_value());
    { auto gone = std::move(tx); }
    EXPECT_EQ(std::get<int>(rx.try_recv()), 5);
    EXPECT_TRUE(std::holds_alternative<channel::Disconnected>(rx.try_recv()));
    EXPECT_TRUE(std::holds_alternative<channel::Disconnected>(rx.recv()));
}

}  // namespace
}  // namespace kestrel_terminal::event_loop
