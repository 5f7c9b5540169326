// Panes through the real keeper program: this test plays the brain over the
// keeper socket of `brisel-mux keep --any-brain --no-brain`.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "keeper/e2e_support.hpp"
#include "keeper/pane_harness.hpp"
#include "mux_proto/frame.hpp"

namespace brisel_mux::keeper {
namespace {

namespace kp = mux_proto::kp;
using e2e::Home;
using e2e::KeeperProcess;
using keeper_test::shell;
using namespace std::chrono_literals;

using Records = std::vector<kp::Record>;

// The brain's side of an attached connection: a reader thread collects what
// the keeper sends until the connection ends.
class BrainSide {
public:
    explicit BrainSide(os::pipe::PipeConn& conn) : conn_(conn), reader_([this] { read(); }) {}
    ~BrainSide() {
        conn_.cancel();
        reader_.join();
    }
    BrainSide(const BrainSide&) = delete;
    BrainSide& operator=(const BrainSide&) = delete;

    void send(const kp::Record& record) {
        auto sent = conn_.write_all(record.to_frame());
        EXPECT_TRUE(sent) << sent.error().message();
    }

    // Waits until `done` holds for everything received so far.
    bool wait_for(const std::function<bool(const Records&)>& done) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 20s, [&] { return done(records_) || ended_; }) && done(records_);
    }

    Records received() {
        std::lock_guard lock(mu_);
        return records_;
    }

private:
    void read() {
        for (;;) {
            auto frame = mux_proto::read_frame(conn_, mux_proto::mw::MAX_PAYLOAD);
            if (!frame || !*frame) break;
            auto record = kp::Record::from_frame(**frame);
            if (!record || !*record) break;
            std::lock_guard lock(mu_);
            records_.push_back(std::move(**record));
            cv_.notify_all();
        }
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

    os::pipe::PipeConn& conn_;
    std::mutex mu_;
    std::condition_variable cv_;
    Records records_;
    bool ended_ = false;
    std::thread reader_;
};

std::vector<kp::Output> outputs(const Records& records, uint64_t pane, bool replayed) {
    std::vector<kp::Output> out;
    for (const auto& r : records) {
        const auto* o = r.get<kp::Output>();
        if (o && o->pane == pane && ((o->flags & kp::OUTPUT_REPLAYED) != 0) == replayed) {
            out.push_back(*o);
        }
    }
    return out;
}

// The pane's output as one text; every chunk must follow on from the one
// before, starting at `from`.
std::string joined(const std::vector<kp::Output>& chunks, uint64_t from) {
    std::string text;
    uint64_t next = from;
    for (const auto& o : chunks) {
        EXPECT_EQ(o.offset, next);
        next += o.bytes.size();
        text.append(o.bytes.begin(), o.bytes.end());
    }
    return text;
}

std::optional<kp::Exited> exited(const Records& records, uint64_t pane) {
    for (const auto& r : records) {
        if (const auto* e = r.get<kp::Exited>(); e && e->pane == pane) return *e;
    }
    return std::nullopt;
}

class KeeperPanes : public ::testing::Test {
protected:
    void start(const std::string& instance) {
        keeper_.emplace(home_, instance, std::vector<std::string>{"--no-brain", "--any-brain"});
        ASSERT_TRUE(keeper_->serving()) << keeper_->log();
        auto token = read_token(home_.state_dir(instance));
        ASSERT_TRUE(token) << token.error().message();
        token_ = *token;
    }

    // Attaches as the brain (retrying while an earlier brain is still
    // leaving) and runs `body` with the Welcome while attached.
    void as_brain(const std::function<void(const kp::Welcome&, BrainSide&)>& body) {
        bool ran = false;
        std::string last;
        const bool attached = e2e::eventually([&] {
            auto answer =
                e2e::greet_and_hold(keeper_->socket(), e2e::hello_with(token_),
                                    [&](const kp::Record& record, os::pipe::PipeConn& conn) {
                                        const auto* welcome = record.get<kp::Welcome>();
                                        if (welcome == nullptr) return;
                                        ran = true;
                                        BrainSide brain(conn);
                                        body(*welcome, brain);
                                    });
            last = answer ? e2e::describe(*answer) : answer.error();
            return ran;
        });
        ASSERT_TRUE(attached) << last << "\n" << keeper_->log();
    }

    Home home_;
    std::optional<KeeperProcess> keeper_;
    Token token_{};
};

TEST_F(KeeperPanes, ASpawnedProgramsOutputAndExitReachTheBrain) {
    start("test-spawn");
    as_brain([&](const kp::Welcome& welcome, BrainSide& brain) {
        EXPECT_TRUE(welcome.panes.empty());
        brain.send(shell(1, "echo hi; exit 3"));
        ASSERT_TRUE(brain.wait_for([](const Records& r) { return exited(r, 1).has_value(); }))
            << keeper_->log();
        const Records records = brain.received();
        EXPECT_EQ(joined(outputs(records, 1, false), 0), "hi\r\n");
        const auto exit = exited(records, 1);
        EXPECT_EQ(exit->status, (kp::ExitStatus{3, kp::ExitStatus::EXITED}));
        EXPECT_EQ(exit->at_offset, 4u);
    });
}

TEST_F(KeeperPanes, TheNextBrainIsWelcomedWithTheRunningPaneAndTakesItOver) {
    start("test-rewelcome");
    const uint64_t PANE = 7;
    const kp::Spawn spawn = shell(PANE, "echo ready; read x; echo got-$x; exit 5");
    std::string live;
    as_brain([&](const kp::Welcome&, BrainSide& brain) {
        brain.send(spawn);
        ASSERT_TRUE(brain.wait_for([&](const Records& r) {
            return joined(outputs(r, PANE, false), 0) == "ready\r\n";
        })) << keeper_->log();
        live = joined(outputs(brain.received(), PANE, false), 0);
    });
    ASSERT_EQ(live, "ready\r\n");

    // The first brain has gone; the pane has not.
    as_brain([&](const kp::Welcome& welcome, BrainSide& brain) {
        ASSERT_EQ(welcome.panes.size(), 1u);
        const kp::PaneRecord& pane = welcome.panes[0];
        EXPECT_EQ(pane.id, PANE);
        EXPECT_NE(pane.pid, 0u);
        EXPECT_EQ(pane.out_offset, live.size());
        EXPECT_EQ(pane.ring_start, 0u);
        EXPECT_EQ(pane.checkpoint_offset, 0u);
        EXPECT_EQ(pane.cols, 80u);
        EXPECT_EQ(pane.rows, 24u);
        EXPECT_EQ(pane.spawn.argv, spawn.argv);
        EXPECT_FALSE(pane.exited);

        // The ring replays exactly what the first brain saw.
        brain.send(kp::Fetch{PANE, 0});
        ASSERT_TRUE(brain.wait_for([&](const Records& r) {
            return joined(outputs(r, PANE, true), 0).size() >= live.size();
        })) << keeper_->log();
        const Records fetched = brain.received();
        EXPECT_EQ(joined(outputs(fetched, PANE, true), 0), live);
        ASSERT_FALSE(fetched.empty());
        const auto* checkpoint = fetched.front().get<kp::Checkpoint>();
        ASSERT_NE(checkpoint, nullptr) << fetched.front().name();
        EXPECT_EQ(*checkpoint, (kp::Checkpoint{PANE, 0, {}, 0}));

        // The pane now answers to this brain: its input goes in, and its
        // further output and its exit come here.
        brain.send(kp::Input{PANE, 1, 1, base::Bytes{'x', '\n'}});
        ASSERT_TRUE(brain.wait_for([&](const Records& r) { return exited(r, PANE).has_value(); }))
            << keeper_->log();
        const Records records = brain.received();
        const std::string rest = joined(outputs(records, PANE, false), live.size());
        EXPECT_NE(rest.find("got-x\r\n"), std::string::npos) << rest;
        const auto exit = exited(records, PANE);
        EXPECT_EQ(exit->status, (kp::ExitStatus{5, kp::ExitStatus::EXITED}));
        EXPECT_EQ(exit->at_offset, live.size() + rest.size());
    });
}

}  // namespace
}  // namespace brisel_mux::keeper
