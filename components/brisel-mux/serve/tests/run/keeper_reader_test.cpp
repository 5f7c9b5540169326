#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "brisel_mux/serve/run/keeper_reader.hpp"
#include "link_support.hpp"
#include "test_support/log.hpp"

namespace brisel_mux::serve::run {
namespace {

using namespace testing;

// A process the watch sees running until it is told it ended.
class FakeProcess final : public WatchedProcess {
public:
    explicit FakeProcess(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
    bool ended() override { return *ended_; }

private:
    std::shared_ptr<std::atomic<bool>> ended_;
};

kp::Record output(uint64_t pane) {
    return kp::Output{.pane = pane, .bytes = base::Bytes(4, 'o')};
}

// A keeper reader over a socket pair, with the keeper's end in the test's
// hands and the records it hands on kept.
class ReaderRun {
public:
    explicit ReaderRun(std::function<std::optional<std::string>(kp::Record)> on_record = {}) {
        auto [brain, keeper] = socket_pair();
        brain_ = brain;
        keeper_ = keeper;
        pipe_ = std::make_shared<KpPipe>(brain);
        auto keeper_ended = std::make_shared<std::atomic<bool>>(false);
        watch_ = std::make_shared<KeeperWatch>(
            100, std::make_unique<FakeProcess>(keeper_ended), [](uint32_t) {
                return base::Result<std::unique_ptr<WatchedProcess>>(
                    std::make_unique<FakeProcess>(std::make_shared<std::atomic<bool>>(false)));
            });
        ReaderLinks links{
            .conn = brain,
            .outgoing = pipe_,
            .watch = watch_,
            .attach_successor = [this]() -> base::Result<Attached> {
                auto [b, s] = socket_pair();
                successor_ = s;
                successor_brain_ = b;
                return Attached{
                    b, kp::Welcome{
                           .kp = 5, .keeper_version = "0.3.6", .keeper_sha = std::string(40, 'c')}};
            },
        };
        ReaderHooks hooks{
            .on_record = [this, on_record](kp::Record record) -> std::optional<std::string> {
                {
                    std::lock_guard lock(mu_);
                    handed_.push_back(record);
                }
                return on_record ? on_record(record) : std::nullopt;
            },
            .lost =
                [this](const std::string& reason) {
                    std::lock_guard lock(mu_);
                    lost_ = reason;
                },
            .wait_for_room = [this] { ++room_waits_; },
            .handed_over = {},
        };
        thread_ = std::thread([links, hooks]() mutable { keeper_reader(links, hooks); });
    }
    ~ReaderRun() {
        keeper_.reset();
        brain_->cancel();
        if (successor_brain_) successor_brain_->cancel();
        thread_.join();
    }

    os::pipe::PipeConn& keeper() { return *keeper_; }
    os::pipe::PipeConn& successor() { return *successor_; }
    KpPipe& pipe() { return *pipe_; }
    KeeperWatch& watch() { return *watch_; }
    void end_keeper() { keeper_.reset(); }

    std::vector<kp::Record> handed() {
        std::lock_guard lock(mu_);
        return handed_;
    }
    bool wait_handed(size_t n) {
        return test_support::eventually([&] { return handed().size() >= n; });
    }
    std::optional<std::string> wait_lost() {
        (void)test_support::eventually([&] {
            std::lock_guard lock(mu_);
            return lost_.has_value();
        });
        std::lock_guard lock(mu_);
        return lost_;
    }
    int room_waits() const { return room_waits_; }

private:
    std::shared_ptr<os::pipe::PipeConn> brain_, keeper_, successor_, successor_brain_;
    std::shared_ptr<KpPipe> pipe_;
    std::shared_ptr<KeeperWatch> watch_;
    std::mutex mu_;
    std::vector<kp::Record> handed_;
    std::optional<std::string> lost_;
    std::atomic<int> room_waits_{0};
    std::thread thread_;
};

void put_raw(os::pipe::PipeConn& conn, uint8_t kind, base::Bytes payload = {}) {
    ASSERT_TRUE(conn.write_all(mux_proto::encode_frame(0, kind, payload)));
}

TEST(KeeperReader, HandsRecordsOnInOrderAndSkipsKindsItMaySkip) {
    ReaderRun run;
    put(run.keeper(), output(1));
    put_raw(run.keeper(), 0x90, base::Bytes{1, 2, 3});
    put(run.keeper(), output(2));
    ASSERT_TRUE(run.wait_handed(2));
    EXPECT_EQ(panes_of(run.handed()), (std::vector<uint64_t>{1, 2}));
    EXPECT_GE(run.room_waits(), 3) << "room is waited for before each record";
}

TEST(KeeperReader, EveryEndOfTheLinkEndsTheBrainWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(ReaderRun&)> act;
        std::string reason;  // a prefix
    };
    const std::vector<Case> cases = {
        {"the keeper closes", [](ReaderRun& r) { r.end_keeper(); }, "the keeper closed the pipe"},
        {"an unknown kind below the skippable ones",
         [](ReaderRun& r) { put_raw(r.keeper(), 0x30); }, "an unreadable keeper record: "},
        {"a frame cut short",
         [](ReaderRun& r) {
             ASSERT_TRUE(r.keeper().write_all(base::Bytes{0, 0, 0, 0, 0x43, 9, 0}));
             r.end_keeper();
         },
         "the keeper's pipe failed: "},
        {"the handler says stop", [](ReaderRun& r) { put(r.keeper(), kp::Welcome{}); },
         "a late Welcome"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRun run([](kp::Record record) -> std::optional<std::string> {
            if (record.get<kp::Welcome>()) return "a late Welcome";
            return std::nullopt;
        });
        c.act(run);
        auto lost = run.wait_lost();
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->rfind(c.reason, 0), 0u) << *lost;
    }
}

TEST(KeeperReader, AFailedHandOffSendsTheHeldRecordsToTheOldKeeper) {
    ReaderRun run;
    put(run.keeper(), kp::HandoffState{kp::HANDOFF_UNDER_WAY, "", 200});
    put(run.keeper(), kp::HandoffState{kp::HANDOFF_UNDER_WAY, "", 200});
    EXPECT_EQ(next_record(run.keeper()), kp::Record(kp::Ping{kp::HANDOFF_MARK}));
    ASSERT_TRUE(test_support::eventually([&] { return run.watch().successor_pid() == 200u; }));
    run.pipe().send(output(1));
    run.pipe().send(output(2));
    put(run.keeper(), kp::HandoffState{kp::HANDOFF_UNDONE, "it failed", 200});
    ASSERT_TRUE(run.wait_handed(1));
    EXPECT_TRUE(run.handed()[0].get<kp::HandoffState>()) << "the failure is the brain's to report";
    EXPECT_EQ(run.watch().successor_pid(), std::nullopt);
    run.pipe().send(output(3));

    std::vector<kp::Record> got;
    for (int i = 0; i < 3; ++i) got.push_back(*next_record(run.keeper()));
    EXPECT_EQ(panes_of(got), (std::vector<uint64_t>{1, 2, 3})) << "no second mark, held first";
}

TEST(KeeperReader, AfterTheHandOffEverythingReachesTheSuccessorHeldFirst) {
    auto log = std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped(log);
    ReaderRun run;
    put(run.keeper(), kp::HandoffState{kp::HANDOFF_UNDER_WAY, "", 300});
    EXPECT_EQ(next_record(run.keeper()), kp::Record(kp::Ping{kp::HANDOFF_MARK}));
    run.pipe().send(output(1));
    run.pipe().send(output(2));
    put(run.keeper(), kp::HandoffState{kp::HANDOFF_HANDED_OVER, "", 300});
    ASSERT_TRUE(log->wait_for("keeper handoff: attached to the successor (pid 300) "));
    run.pipe().send(output(3));
    EXPECT_EQ(run.watch().keeper_pid(), 300u);
    EXPECT_EQ(run.watch().successor_pid(), std::nullopt);
    EXPECT_EQ(log->count("keeper handoff: the successor is keeper 0.3.6, KP 5, build cccccccc"), 1u)
        << log->text();

    std::vector<kp::Record> got;
    for (int i = 0; i < 3; ++i) got.push_back(*next_record(run.successor()));
    EXPECT_EQ(panes_of(got), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(os::pipe::available(run.keeper().fd()), 0u) << "nothing after the mark";
    // The reader reads the successor now.
    put(run.successor(), output(9));
    ASSERT_TRUE(run.wait_handed(1));
    EXPECT_EQ(panes_of(run.handed()), (std::vector<uint64_t>{9}));
}

}  // namespace
}  // namespace brisel_mux::serve::run
