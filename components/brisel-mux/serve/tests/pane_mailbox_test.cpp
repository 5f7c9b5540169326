#include "brisel_mux/serve/pane/mailbox.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/eventually.hpp"

namespace brisel_mux::serve::pane {
namespace {

tape::EntryRef data_entry(size_t n) {
    tape::Tape t;
    auto r = t.push_data(0, 0, 0, base::Bytes(n, 'a'));
    return std::get<tape::Appended>(r).entry;
}

TEST(Mailbox, CostOfEachMessage) {
    tape::EntryRef data = data_entry(100);
    tape::Tape t;
    tape::EntryRef mark = t.push_mark(tape::ChecksumMark{1});
    struct Case {
        const char* name;
        ActorMsg msg;
        int64_t want;
    };
    const Case cases[] = {
        {"data", NewEntry{data}, 64 + static_cast<int64_t>(data->data()->bytes.capacity())},
        {"mark", NewEntry{mark}, 64},
        {"snapshot wanted", SnapshotWanted{1, 2, 3}, 0},
        {"watchers present", WatchersPresent{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_cost(c.msg), c.want);
    }
}

TEST(Mailbox, QueuedFollowsWhatWaits) {
    auto [tx, rx] = make_mailbox();
    tape::EntryRef a = data_entry(1000);
    tape::EntryRef b = data_entry(10);
    tx.send(NewEntry{a});
    tx.send(WatchersPresent{});
    tx.send(NewEntry{b});
    EXPECT_EQ(tx.queued(), message_cost(NewEntry{a}) + message_cost(NewEntry{b}));
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<NewEntry>(*first).entry, a);
    EXPECT_EQ(tx.queued(), message_cost(NewEntry{b}));
    EXPECT_TRUE(std::holds_alternative<WatchersPresent>(*rx.try_recv()));
    EXPECT_TRUE(rx.try_recv());
    EXPECT_EQ(tx.queued(), 0);
    EXPECT_FALSE(rx.try_recv());
}

TEST(Mailbox, AnEndedActorSwallowsMessagesAndTheCostStaysBalanced) {
    auto [tx, rx] = make_mailbox();
    tape::EntryRef a = data_entry(100);
    tx.send(NewEntry{a});
    { MailReceiver gone = std::move(rx); }  // the actor ends with a message unread
    EXPECT_EQ(tx.queued(), 0);
    tx.send(NewEntry{a});
    EXPECT_EQ(tx.queued(), 0);
    EXPECT_EQ(a.use_count(), 1) << "swallowed messages release their entries";
}

TEST(Mailbox, RecvEndsWhenEverySenderHasGone) {
    auto [tx, rx] = make_mailbox();
    std::thread sender([tx = std::move(tx)] { tx.send(WatchersPresent{}); });
    EXPECT_TRUE(rx.recv());
    sender.join();
    EXPECT_FALSE(rx.recv());
}

// Eight threads send; one receives everything, each sender's messages in
// the order sent, and the cost comes back to zero.
TEST(Mailbox, ManySendersOneReceiver) {
    constexpr uint32_t THREADS = 8, EACH = 5000;
    auto [first_tx, rx] = make_mailbox();
    MailSender tx = std::move(first_tx);
    tape::EntryRef entry = data_entry(16);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([tx, t, entry] {
            for (uint32_t i = 0; i < EACH; ++i) {
                tx.send(SnapshotWanted{t, i, 0});
                tx.send(NewEntry{entry});
            }
        });
    }
    tx = MailSender();
    std::vector<uint32_t> next(THREADS, 0);
    size_t entries = 0;
    while (auto msg = rx.recv()) {
        if (auto* s = std::get_if<SnapshotWanted>(&*msg)) {
            ASSERT_EQ(s->stream_id, next[s->conn_id]);
            ++next[s->conn_id];
        } else {
            ++entries;
        }
    }
    for (auto& t : threads) t.join();
    for (uint32_t t = 0; t < THREADS; ++t) EXPECT_EQ(next[t], EACH);
    EXPECT_EQ(entries, THREADS * EACH);
}

TEST(Mailbox, RecvUntilTellsATimeOutFromTheEnd) {
    auto [tx, rx] = make_mailbox();
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_FALSE(rx.recv_until(past));
    EXPECT_FALSE(rx.senders_gone());
    tx.send(WatchersPresent{});
    EXPECT_TRUE(rx.recv_until(past));  // a queued message comes even late
    { MailSender gone = std::move(tx); }
    EXPECT_FALSE(rx.recv_until(std::nullopt));
    EXPECT_TRUE(rx.senders_gone());
}

TEST(Backlog, EveryMailboxCountsInTheBrainsBacklog) {
    auto backlog = std::make_shared<Backlog>();
    auto [a_tx, a_rx] = make_mailbox(backlog);
    auto [b_tx, b_rx] = make_mailbox(backlog);
    tape::EntryRef e = data_entry(1000);
    const int64_t cost = message_cost(NewEntry{e});
    a_tx.send(NewEntry{e});
    b_tx.send(NewEntry{e});
    b_tx.send(WatchersPresent{});
    EXPECT_EQ(backlog->queued(), 2 * cost);
    EXPECT_TRUE(a_rx.try_recv());
    EXPECT_EQ(backlog->queued(), cost);
    { MailReceiver gone = std::move(b_rx); }  // released unread
    EXPECT_EQ(backlog->queued(), 0);
    b_tx.send(NewEntry{e});  // swallowed
    EXPECT_EQ(backlog->queued(), 0);
}

TEST(Backlog, AReaderAtTheHighMarkWaitsUntilTakersReachTheLowMark) {
    Backlog backlog(100, 50);
    backlog.add(100);
    backlog.wait_for_room();  // at the high mark: room
    backlog.add(50);

    std::atomic<bool> released{false};
    std::thread reader([&] {
        backlog.wait_for_room();
        released = true;
    });
    backlog.take(60);  // 90: under the high mark, over the low one
    EXPECT_FALSE(released.load());
    backlog.take(40);  // 50: the low mark
    EXPECT_TRUE(test_support::eventually([&] { return released.load(); }));
    reader.join();
    EXPECT_EQ(backlog.queued(), 50);
}

TEST(Backlog, ActorsTakingTheirMailReleaseAFloodingReader) {
    auto backlog = std::make_shared<Backlog>(4096, 2048);
    auto [tx, rx] = make_mailbox(backlog);
    constexpr int ENTRIES = 200;
    std::atomic<int> taken{0};
    std::thread actor([&, rx = std::move(rx)]() mutable {
        while (auto msg = rx.recv()) ++taken;
    });
    {
        MailSender sender = std::move(tx);
        for (int i = 0; i < ENTRIES; ++i) {
            backlog->wait_for_room();
            EXPECT_LE(backlog->queued(), 4096 + message_cost(NewEntry{data_entry(100)}));
            sender.send(NewEntry{data_entry(100)});
        }
    }
    actor.join();
    EXPECT_EQ(taken.load(), ENTRIES);
    EXPECT_EQ(backlog->queued(), 0);
}

}  // namespace
}  // namespace brisel_mux::serve::pane
