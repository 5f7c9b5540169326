#include "brisel_mux/serve/pane/mailbox.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brisel_mux::serve::pane
