// The old keeper's side of a hand-off, against a successor played by a
// thread of the test: it dials the hand-off socket from the test process,
// whose pid the fake successor process reports, and speaks the successor's
// side with the take-over machine.
#include "brisel_mux/keeper/handoff/hand.hpp"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "pane/pane_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::keeper::handoff {
namespace {

using namespace std::chrono_literals;
namespace kh = mux_proto::kh;
using keeper_test::CapturedLog;
using keeper_test::eventually;
using keeper_test::PaneHarness;

// A successor process that is the test itself: it never ends unless told.
class FakeSuccessor final : public Successor {
public:
    explicit FakeSuccessor(pid_t pid, std::optional<int> code = std::nullopt)
        : pid_(pid), code_(code) {}
    pid_t pid() const override { return pid_; }
    std::optional<int> exited() override {
        std::lock_guard lock(mu_);
        return code_;
    }
    void terminate() override {
        std::lock_guard lock(mu_);
        terminated.store(true);
        if (!code_) code_ = 1;
    }
    bool wait_for(base::Millis) override { return true; }
    std::atomic<bool> terminated{false};

private:
    pid_t pid_;
    std::mutex mu_;
    std::optional<int> code_;
};

// What the played successor does, and what it saw.
struct Script {
    // Changes the Hello before it is sent.
    std::function<void(kh::Hello&)> edit_hello;
    // Sends this in place of the Hello.
    std::optional<kh::Record> first;
    // Runs after the Manifest and panes were read, before the answer.
    std::function<void()> after_panes;
    // Answers the panes with this in place of Taken.
    std::optional<kh::Record> answer;

    // Seen:
    std::optional<std::string> refused;
    std::optional<kh::Manifest> manifest;
    size_t manifest_fds = 0;
    std::optional<kh::HeldRecords> commit;
};

class HandoffHandingTest : public ::testing::Test {
protected:
    HandoffHandingTest() {
        lock_.emplace(std::move(*os::InstanceLock::acquire(dir_.path() / "keeper.lock")));
        accept_ = std::move(*AcceptGate::make());
        keeper_socket_.emplace(
            std::move(*os::pipe::PipeServer::bind(dir_.path() / "keeper.sock", *lock_)));
        accept_loop_ = std::thread([this] {
            while (!keeper_socket_->is_cancelled()) {
                accept_->park_while_paused();
                if (accept_->wait_client(*keeper_socket_, 50ms) && keeper_socket_->accept()) {
                    ++accepted_;
                }
            }
        });
    }
    ~HandoffHandingTest() override {
        runner_.reset();
        if (successor_thread_.joinable()) successor_thread_.join();
        accept_->resume();
        keeper_socket_->cancel();
        accept_loop_.join();
    }

    KeepOptions options() {
        return KeepOptions{.instance = *os::instance::Instance::make("test-handoff"),
                           .state_dir = dir_.path(),
                           .conpty_dir = dir_.path() / "conpty",
                           .brain = std::nullopt,
                           .log = std::nullopt,
                           .adopt_nonce = std::nullopt,
                           .conpty_passthrough = false,
                           .handoff_fault = std::nullopt,
                           .any_brain = false};
    }

    // A runner whose successor is played by `script` (none: the successor
    // starts for real).
    void make_runner(Script* script, std::optional<KeepOptions> opts = std::nullopt,
                     std::shared_ptr<FakeSuccessor> successor = nullptr) {
        Context ctx;
        ctx.options = opts ? opts : std::optional<KeepOptions>(options());
        ctx.dispatcher = &harness_.keeper();
        ctx.brain = &slot_;
        ctx.lock = &*lock_;
        ctx.accept = accept_.get();
        ctx.keeper_listener = keeper_socket_->fd();
        ctx.token.fill(7);
        ctx.boot_id = "b00t";
        Seams seams;
        seams.exit = [this](int code) {
            std::lock_guard lock(mu_);
            exit_code_ = code;
        };
        seams.take_within = take_within_;
        seams.mark_wait = 1s;
        seams.leave_wait = 100ms;
        if (script != nullptr || successor) {
            if (!successor) successor = std::make_shared<FakeSuccessor>(::getpid());
            successor_ = successor;
            seams.start = [this, script, successor](const os::exec_fd::Program&,
                                                    const std::vector<std::string>& argv)
                -> base::Result<std::shared_ptr<Successor>, std::string> {
                argv_ = argv;
                if (script != nullptr) {
                    successor_thread_ = std::thread([this, script, argv] { play(*script, argv); });
                }
                return std::shared_ptr<Successor>(successor);
            };
        }
        runner_ = std::make_unique<Runner>(std::move(ctx), std::move(seams));
    }

    void play(Script& script, const std::vector<std::string>& argv) {
        auto at = std::find(argv.begin(), argv.end(), "--adopt");
        ASSERT_NE(at, argv.end());
        const base::Bytes nonce = *base::unhex(*(at + 1));
        auto conn = os::pipe::PipeConn::connect(os::net::handoff_socket(dir_.path(), nonce), 5s);
        ASSERT_TRUE(conn) << conn.error().message();
        KhLink link(std::make_shared<os::pipe::PipeConn>(std::move(*conn)));
        ASSERT_TRUE(link.write_magic());
        ASSERT_TRUE(link.read_magic());
        kh::TakingSide taking(nonce, static_cast<uint32_t>(::getpid()), "test",
                              pane::Pane::console_id());
        kh::Record hello = taking.hello();
        if (script.edit_hello) script.edit_hello(*hello.get<kh::Hello>());
        ASSERT_TRUE(link.write_record(script.first ? *script.first : hello));
        auto first = link.read_record();
        if (!first || !*first) return;
        if (const auto* refused = (*first)->record.get<kh::Refused>()) {
            script.refused = refused->words;
            return;
        }
        auto manifest = taking.manifest((*first)->record);
        ASSERT_TRUE(manifest) << manifest.error();
        script.manifest = **manifest;
        script.manifest_fds = (*first)->fds.size();
        while (taking.panes_left() > 0) {
            auto pane = link.read_record();
            ASSERT_TRUE(pane && *pane);
            ASSERT_TRUE(taking.pane(std::move((*pane)->record)));
        }
        if (script.after_panes) script.after_panes();
        if (script.answer) {
            ASSERT_TRUE(link.write_record(*script.answer));
            return;
        }
        // The keeper may have given up meanwhile and closed its end.
        if (!link.write_record(taking.answer())) return;
        auto commit = link.read_record();
        if (!commit || !*commit) return;
        auto held = taking.commit((*commit)->record);
        ASSERT_TRUE(held) << held.error();
        script.commit = std::move(*held);
        ASSERT_TRUE(link.write_record(taking.ready()));
    }

    void ask(std::string exe = "/bin/true", std::optional<std::string> sha = std::nullopt,
             bool upgrade_busy = false) {
        if (!sha) sha = os::exec_fd::Program::open(exe)->sha256();
        runner_->request(1, kp::Handoff{exe, *sha, std::nullopt}, upgrade_busy);
    }

    // The `nth` HandoffState of `phase` brain 1 got.
    std::optional<kp::HandoffState> state(uint8_t phase, size_t nth = 1) {
        std::optional<kp::HandoffState> found;
        harness_.wait_for([&](const std::vector<kp::Record>& got) {
            size_t seen = 0;
            for (const auto& r : got) {
                if (const auto* s = r.get<kp::HandoffState>(); s && s->phase == phase) {
                    if (++seen == nth) found = *s;
                }
            }
            return found.has_value();
        });
        return found;
    }

    std::vector<uint64_t> pongs() {
        std::vector<uint64_t> out;
        for (const auto& r : harness_.received()) {
            if (const auto* p = r.get<kp::Pong>()) out.push_back(p->token);
        }
        return out;
    }

    std::optional<int> exit_code() {
        std::lock_guard lock(mu_);
        return exit_code_;
    }

    CapturedLog log_;
    test_support::TempDir dir_;
    std::optional<os::InstanceLock> lock_;
    std::shared_ptr<AcceptGate> accept_;
    std::optional<os::pipe::PipeServer> keeper_socket_;
    std::thread accept_loop_;
    std::atomic<int> accepted_{0};
    PaneHarness harness_;
    BrainSlot slot_{std::nullopt};
    base::Millis take_within_ = TAKE_WITHIN;
    std::unique_ptr<Runner> runner_;
    std::shared_ptr<FakeSuccessor> successor_;
    std::vector<std::string> argv_;
    std::thread successor_thread_;
    std::mutex mu_;
    std::optional<int> exit_code_;
};

TEST_F(HandoffHandingTest, AFileThatIsNotTheOneNamedIsRefusedBeforeAnythingStarts) {
    harness_.send(keeper_test::spawn_of(1, {"/bin/cat"}));
    ASSERT_TRUE(eventually([&] { return harness_.keeper().find(1) != nullptr; }));
    Script script;
    make_runner(&script);
    const std::string wrong(64, '0');
    const std::string sha = os::exec_fd::Program::open("/bin/true")->sha256();
    struct Case {
        std::string exe, sha, words;
    };
    size_t nth = 0;
    for (const auto& c : {Case{"/bin/true", wrong, "/bin/true is " + sha + ", not " + wrong},
                          Case{"/nonexistent/keeper", sha, "cannot read /nonexistent/keeper: "}}) {
        ask(c.exe, c.sha);
        runner_->join();
        auto refused = state(kp::HANDOFF_REFUSED, ++nth);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->words.starts_with(c.words)) << refused->words;
        EXPECT_EQ(refused->pid, 0u);
        EXPECT_TRUE(log_.contains("the keeper handoff to " + c.exe + " is refused after"));
    }
    EXPECT_TRUE(argv_.empty());  // nothing was started
    EXPECT_FALSE(log_.contains("panes frozen"));
    EXPECT_FALSE(runner_->running());
}

TEST_F(HandoffHandingTest, RequestsTheKeeperCannotServeAreRefused) {
    make_runner(nullptr, std::nullopt);
    ask("/bin/true", std::nullopt, true);
    EXPECT_EQ(state(kp::HANDOFF_REFUSED)->words, "a brain upgrade is under way");
    runner_->request(2, kp::Handoff{"/bin/true", "", std::nullopt}, false);
    EXPECT_TRUE(log_.contains(
        "brain 2's keeper handoff refused: only the live brain may hand the keeper over"));

    Context bare;
    bare.dispatcher = &harness_.keeper();
    bare.brain = &slot_;
    Runner unconfigured(std::move(bare));
    unconfigured.request(1, kp::Handoff{"/bin/true", "", std::nullopt}, false);
    EXPECT_TRUE(log_.contains("this keeper was started without a configuration to hand on"));
}

TEST_F(HandoffHandingTest, ASuccessorThatExitsEarlyIsNamedWithItsCode) {
    make_runner(nullptr);
    ask("/bin/false");
    auto undone = state(4);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(undone->words.ends_with(") exited with 0x1")) << undone->words;
    EXPECT_NE(undone->pid, 0u);
    EXPECT_TRUE(log_.contains("is undone after"));
}

TEST_F(HandoffHandingTest, ASuccessorThatNeverDialsRunsOutOfTime) {
    take_within_ = 200ms;
    make_runner(nullptr, std::nullopt, std::make_shared<FakeSuccessor>(::getpid() + 100000));
    ask();
    auto undone = state(4);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->words,
              fmt::format("the successor (pid {}) ran out of time", ::getpid() + 100000));
    EXPECT_TRUE(successor_->terminated);
}

TEST_F(HandoffHandingTest, ASuccessorThatDoesNotProveItselfIsRefused) {
    struct Case {
        std::function<void(Script&)> set;
        std::string words;
    };
    const Case cases[] = {
        {[](Script& s) { s.first = kh::Taken{0}; }, std::string(kh::FIRST_NOT_HELLO)},
        {[](Script& s) { s.edit_hello = [](kh::Hello& h) { h.nonce[0] ^= 1; }; },
         std::string(kh::NOT_OUR_SUCCESSOR)},
        {[](Script& s) { s.edit_hello = [](kh::Hello& h) { h.pid += 1; }; },
         std::string(kh::NOT_OUR_SUCCESSOR)},
        {[](Script& s) { s.edit_hello = [](kh::Hello& h) { h.kh_min = h.kh_max = 2; }; },
         kh::no_common_version_words(2, 2)},
        {[](Script& s) {
             s.edit_hello = [](kh::Hello& h) {
                 h.console = {kh::ConsoleId::BUNDLED, std::string(64, 'a')};
             };
         },
         kh::console_mismatch_words({kh::ConsoleId::BUNDLED, std::string(64, 'a')},
                                    pane::Pane::console_id())},
    };
    size_t nth = 0;
    for (const auto& c : cases) {
        Script script;
        c.set(script);
        make_runner(&script);
        ask();
        runner_->join();
        successor_thread_.join();
        EXPECT_EQ(script.refused, c.words);
        auto undone = state(4, ++nth);
        ASSERT_TRUE(undone);
        EXPECT_EQ(undone->words, c.words);
    }
    EXPECT_FALSE(log_.contains("panes frozen"));
}

TEST_F(HandoffHandingTest, AGoodExchangeHandsOverAndExits) {
    Script script;
    script.after_panes = [&] {
        for (uint64_t token : {31, 32, 33}) {
            kp::Record ping = kp::Ping{token};
            EXPECT_TRUE(runner_->hold(1, ping));
        }
    };
    make_runner(&script);
    ask();
    auto under_way = state(kp::HANDOFF_UNDER_WAY);
    ASSERT_TRUE(under_way);
    EXPECT_TRUE(runner_->take_mark(kp::HANDOFF_MARK));
    auto handed = state(kp::HANDOFF_HANDED_OVER);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->pid, static_cast<uint32_t>(::getpid()));
    runner_->join();
    EXPECT_EQ(exit_code(), 0);

    ASSERT_TRUE(script.manifest);
    EXPECT_EQ(script.manifest->panes, 0u);
    EXPECT_EQ(script.manifest->instance, "test-handoff");
    EXPECT_EQ(script.manifest->boot_id, "b00t");
    EXPECT_EQ(script.manifest->token, base::Bytes(32, 7));
    EXPECT_EQ(script.manifest->mutex, 1u);  // the instance lock
    EXPECT_EQ(script.manifest->listener, 2u);
    EXPECT_EQ(script.manifest->brain_process, 0u);
    EXPECT_EQ(script.manifest_fds, 2u);
    ASSERT_TRUE(script.commit);
    ASSERT_EQ(script.commit->records.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(script.commit->records[i].get<kp::Ping>()->token, 31 + i);
    }
    EXPECT_TRUE(log_.contains("0 panes (") &&
                log_.contains("bytes of state) sent to the successor"));
    EXPECT_TRUE(log_.contains("has taken every pane, and 3 records held meanwhile"));
    EXPECT_FALSE(log_.contains("wrote no mark"));
    EXPECT_TRUE(accept_->paused());
    EXPECT_TRUE(pongs().empty());  // held records are the successor's now
}

TEST_F(HandoffHandingTest, ABrainThatWritesNoMarkDoesNotStopTheHandoff) {
    Script script;
    make_runner(&script);
    ask();
    ASSERT_TRUE(state(kp::HANDOFF_HANDED_OVER));
    runner_->join();
    EXPECT_TRUE(log_.contains("the brain wrote no mark within 1 s; handing over all the same"));
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(HandoffHandingTest, AFailureUndoesEverythingAndTheNextRequestRuns) {
    harness_.send(keeper_test::spawn_of(1, {"/bin/cat"}));
    ASSERT_TRUE(eventually([&] { return harness_.keeper().find(1) != nullptr; }));
    harness_.send(kp::Input{1, 1, 1, keeper_test::bytes("before\n")});
    ASSERT_TRUE(harness_.wait_output(1, "before"));

    Script script;
    script.answer = kh::Failed{"pane 1: no"};
    script.after_panes = [&] {
        for (uint64_t token : {41, 42}) {
            kp::Record ping = kp::Ping{token};
            EXPECT_TRUE(runner_->hold(1, ping));
        }
    };
    make_runner(&script);
    ask();
    auto undone = state(4);
    ASSERT_TRUE(undone);
    runner_->join();
    successor_thread_.join();
    EXPECT_EQ(undone->pid, static_cast<uint32_t>(::getpid()));
    EXPECT_TRUE(successor_->terminated);
    EXPECT_FALSE(accept_->paused());
    EXPECT_FALSE(exit_code());

    // Whatever freezing did, the pane streams again.
    harness_.send(kp::Input{1, 1, 2, keeper_test::bytes("after\n")});
    EXPECT_TRUE(harness_.wait_output(1, "after"));
    if (script.manifest) {
        // The successor was reached: the held records were carried out here.
        EXPECT_EQ(undone->words, "the successor failed: pane 1: no");
        EXPECT_TRUE(eventually([&] { return pongs() == std::vector<uint64_t>{41, 42}; }));
        EXPECT_TRUE(log_.contains("; 2 held records carried out"));
    } else {
        // Freezing refused the pane before anything was sent.
        EXPECT_TRUE(log_.contains("held records carried out"));
    }

    // The keeper takes the next request and runs it.
    Script again;
    make_runner(&again);
    ask();
    EXPECT_TRUE(state(kp::HANDOFF_STARTED, 2));
    runner_->join();
    // Handed over, the pane stays frozen; thawed, it ends with the test
    // instead of keeping the harness waiting for its exit.
    harness_.keeper().find(1)->thaw();
}

TEST_F(HandoffHandingTest, AFullHoldFailsTheHandoffAndCarriesEverythingOut) {
    Script script;
    script.after_panes = [&] {
        kp::Record big = kp::Input{9, 1, 1, base::Bytes(HOLD_LIMIT / 2 + 1, 'x')};
        EXPECT_TRUE(runner_->hold(1, big));
        kp::Record bigger = big;
        EXPECT_TRUE(runner_->hold(1, bigger));  // over the limit: the hand-off fails
        kp::Record ping = kp::Ping{51};
        EXPECT_TRUE(runner_->hold(1, ping));
    };
    make_runner(&script);
    ask();
    auto undone = state(4);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->words, HOLD_FULL);
    runner_->join();
    EXPECT_TRUE(log_.contains("; 3 held records carried out"));
    EXPECT_TRUE(eventually([&] { return pongs() == std::vector<uint64_t>{51}; }));
}

TEST_F(HandoffHandingTest, ThePausedAcceptLoopParksAndResumes) {
    EXPECT_TRUE(accept_->pause(2s));
    auto dialled = os::pipe::PipeConn::connect(dir_.path() / "keeper.sock", 1s);
    ASSERT_TRUE(dialled);
    // This checks that nothing is accepted within a time, so it waits that
    // time.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(accepted_.load(), 0);  // it waits in the backlog
    accept_->resume();
    EXPECT_TRUE(eventually([&] { return accepted_.load() == 1; }));
}

}  // namespace
}  // namespace brisel_mux::keeper::handoff
