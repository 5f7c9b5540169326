#include "brisel_mux/keeper/handoff/take.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/pane/shepherd.hpp"
#include "handoff/take_old_keeper.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "os/process.hpp"
#include "os/pty.hpp"
#include "support/fake_brain.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::keeper::handoff::take {
namespace {

using namespace std::chrono_literals;
using testing::OldKeeper;
using testing::PaneOut;
using testing::Script;
namespace kh = mux_proto::kh;
namespace kp = mux_proto::kp;

bool has_client(int listener) {
    pollfd p{listener, POLLIN, 0};
    return ::poll(&p, 1, 200) > 0;
}

TEST(HandoffTaking, TheNewSocketReplacesTheOldOneUnderItsName) {
    test_support::TempDir dir;
    auto lock = os::InstanceLock::acquire(dir.path() / "keeper.lock");
    ASSERT_TRUE(lock);
    const auto path = dir.path() / "keeper.sock";
    auto old_server = os::pipe::PipeServer::bind(path, *lock);
    ASSERT_TRUE(old_server);

    auto new_server = bind_over(path, *lock);
    ASSERT_TRUE(new_server) << new_server.error().message();
    EXPECT_EQ(new_server->path(), path);

    auto client = os::pipe::PipeConn::connect(path, 2000ms);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_TRUE(has_client(new_server->fd()));
    EXPECT_FALSE(has_client(old_server->fd()));
    auto conn = new_server->accept();
    ASSERT_TRUE(conn);
    EXPECT_EQ(*client->peer_pid(), ::getpid());

    // Only the socket and the lock are left in the folder.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST(HandoffTaking, TheHandedLockIsTakenOverOnlyThroughItsHolder) {
    test_support::TempDir dir;
    const auto path = dir.path() / "keeper.lock";
    auto held = os::InstanceLock::acquire(path);
    ASSERT_TRUE(held);
    // The holder's own description, as a hand-off passes it: taken over.
    auto adopted = os::InstanceLock::adopt(os::Fd(::fcntl(held->fd(), F_DUPFD_CLOEXEC, 3)), path);
    ASSERT_TRUE(adopted) << adopted.error().message();
    EXPECT_EQ(*os::InstanceLock::held(path), true);
    // Another open of the same file is no holder.
    auto other = os::InstanceLock::adopt(os::Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)), path);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), base::ErrorKind::AlreadyExists);
    // Nor is a descriptor of another file.
    auto stray = os::Fd(::open((dir.path() / "stray").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    auto wrong = os::InstanceLock::adopt(std::move(stray), path);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), base::ErrorKind::InvalidData);
}

TEST(HandoffTaking, ABrainCommandOfThisProgramMovesOntoThisBuild) {
    auto own = own_executable();
    ASSERT_TRUE(own);
    const BrainCommand elsewhere{"/elsewhere/brisel-mux", {"serve"}};
    EXPECT_EQ(rebase_brain_command(elsewhere), (BrainCommand{*own, {"serve"}}));
    const BrainCommand verbose{"/elsewhere/brisel-mux", {"serve", "--verbose"}};
    EXPECT_EQ(rebase_brain_command(verbose), verbose);
    EXPECT_EQ(rebase_brain_command(std::nullopt), std::nullopt);
}

// ---- the conversation, against a keeper handing over played here ----

// This test process stands in for the brain the keeper before ran, so a
// brain connecting from it passes the peer check of the successor.
struct SelfAsBrain {
    os::process::Process handle = *os::process::open(::getpid());
    void into(Script& script) const {
        script.brain_pidfd = handle.pidfd();
        script.brain_pid = static_cast<uint32_t>(::getpid());
    }
};

Params params_for(const OldKeeper& old, std::chrono::milliseconds dial = 5000ms) {
    Params params;
    params.nonce = old.nonce();
    params.places = old.places();
    params.dial_limit = dial;
    return params;
}

// A shepherded program on a pseudo-terminal, with its descriptors in a pane
// record the way a keeper hands them over.
struct ShepherdedPane {
    os::pty::Pty pty;
    shepherd::Shepherded program;

    static std::unique_ptr<ShepherdedPane> start(const std::string& script) {
        auto pty = os::pty::Pty::open(80, 24);
        EXPECT_TRUE(pty);
        shepherd::Start start;
        start.argv = {"/bin/sh", "-c", script};
        start.pty = &*pty;
        auto program = shepherd::Shepherded::start(start);
        EXPECT_TRUE(program) << program.error().message();
        pty->close_slave();
        return std::unique_ptr<ShepherdedPane>(
            new ShepherdedPane{std::move(*pty), std::move(*program)});
    }
    ~ShepherdedPane() {
        (void)program.signal(SIGKILL);
        (void)program.wait(5000ms);
    }

    PaneOut out(uint64_t id) const {
        PaneOut pane;
        handoff::FdBatch batch;
        pane.record.pane_id = id;
        pane.record.pid = static_cast<uint32_t>(program.pid());
        pane.record.cols = 80;
        pane.record.rows = 24;
        pane.record.argv = {"/bin/sh"};
        pane.record.console = pane::Pane::console_id();
        pane.record.in_w = batch.add(pty.master());
        pane.record.out_r = batch.add(pty.master());
        pane.record.h_pty_reference = batch.add(pty.master());
        pane.record.h_signal = batch.add(program.reports_fd());
        pane.record.h_con_pty_process = batch.add(program.shepherd_fd());
        pane.record.process = batch.add(program.program_fd());
        pane.record.job = batch.add(program.program_fd());
        pane.fds.assign(batch.fds().begin(), batch.fds().end());
        return pane;
    }
};

// A brain attached to the successor's keeper state, on a thread.
struct AttachedBrain {
    std::unique_ptr<keeper_test::FakeBrain> brain;
    std::thread connection;

    explicit AttachedBrain(const std::shared_ptr<Keeper>& keeper) {
        auto [fake, keeper_end] = keeper_test::FakeBrain::connect();
        brain = std::move(fake);
        connection = std::thread([keeper, c = keeper_end] { accept_brain(keeper, c); });
        kp::Hello hello;
        hello.token.assign(keeper->token.begin(), keeper->token.end());
        hello.brain_version = "test";
        EXPECT_TRUE(brain->greet(hello));
        EXPECT_TRUE(brain->expect_magic());
    }
    ~AttachedBrain() {
        brain->hang_up();
        connection.join();
    }
    kp::Record next() {
        auto record = brain->next();
        EXPECT_TRUE(record && *record);
        return record && *record ? **record : kp::Record(kp::Ping{});
    }
};

TEST(HandoffTakingRun, NoHandoffSocketMeansNoKeeperToReach) {
    OldKeeper old;  // never listens for a successor
    auto taken = receive(old.options(), params_for(old, 50ms));
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().starts_with("cannot reach the keeper handing over: "))
        << taken.error();
}

TEST(HandoffTakingRun, NoPanesGoStraightToTakenAndTheSuccessorServesKeeperSock) {
    OldKeeper old;
    SelfAsBrain brain;
    Script script;
    brain.into(script);
    script.brain = kh::BrainCommand{"/elsewhere/brisel-mux", {"serve"}};
    old.start(std::move(script));

    auto taken = receive(old.options(), params_for(old));
    ASSERT_TRUE(taken) << taken.error();
    auto t = old.finish();
    EXPECT_EQ(t.ended, "");
    EXPECT_EQ(t.peer, ::getpid());
    ASSERT_TRUE(t.hello);
    EXPECT_EQ(t.hello->nonce, old.nonce());
    ASSERT_TRUE(t.answer);
    EXPECT_EQ(*t.answer, kh::Record(kh::Taken{0}));
    ASSERT_TRUE(t.last);
    EXPECT_EQ(*t.last, kh::Record(kh::Ready{}));

    const auto& keeper = *taken->keeper;
    EXPECT_EQ(keeper.token, old.token());
    EXPECT_EQ(keeper.boot_id, old.boot_id());
    EXPECT_TRUE(keeper.brain->is_brain(::getpid()));
    EXPECT_EQ(keeper.brain->command()->program, *own_executable());
    ASSERT_TRUE(keeper.brain->listeners());
    EXPECT_EQ(keeper.brain->listeners()->brain.path(), old.places().brain);
    // keeper.sock now leads to the successor.
    EXPECT_EQ(taken->server.path(), old.places().keeper);
    auto client = os::pipe::PipeConn::connect(old.places().keeper, 2000ms);
    ASSERT_TRUE(client);
    pollfd p{taken->server.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
}

TEST(HandoffTakingRun, ABrainThatEndedMeanwhileIsNotWatched) {
    auto log = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(log);
    OldKeeper old;
    os::process::Spawn spawn;
    spawn.argv = {"/bin/true"};
    auto ended = os::process::spawn(spawn);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->wait(5000ms));
    Script script;
    script.brain_pidfd = ended->pidfd();
    script.brain_pid = static_cast<uint32_t>(ended->pid());
    old.start(std::move(script));

    auto taken = receive(old.options(), params_for(old));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_FALSE(taken->keeper->brain->is_brain(ended->pid()));
    EXPECT_TRUE(log->contains("has ended; the next one starts here"));
}

TEST(HandoffTakingRun, ABrainDescriptorOfAnotherProcessEndsTheHandoff) {
    OldKeeper old;
    SelfAsBrain self;
    Script script;
    self.into(script);
    script.brain_pid = 1;
    old.start(std::move(script));

    auto taken = receive(old.options(), params_for(old));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(),
              fmt::format("the brain's process descriptor names pid {}, not 1", ::getpid()));
    EXPECT_EQ(old.finish().ended, "the successor hung up");
}

TEST(HandoffTakingRun, HeldRecordsGoFirstToTheBrainThatAttaches) {
    auto log = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(log);
    OldKeeper old;
    SelfAsBrain self;
    Script script;
    self.into(script);
    kh::hold(script.held, kp::Ping{1});
    // A Ping too short to decode, dropped with a word; then another whole
    // record; then a frame cut off, which ends the held records.
    mux_proto::encode_frame_into(script.held, 0, kp::Ping::KIND, base::Bytes{1, 2, 3});
    kh::hold(script.held, kp::Ping{2});
    base::Bytes cut;
    kh::hold(cut, kp::Ping{3});
    script.held.insert(script.held.end(), cut.begin(), cut.end() - 2);
    old.start(std::move(script));

    auto taken = receive(old.options(), params_for(old));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(log->contains("a held record that does not read: "));
    EXPECT_TRUE(
        log->contains("took over 0 panes (0 live) and 2 held records from the keeper "
                      "before in "));
    {
        AttachedBrain brain(taken->keeper);
        ASSERT_TRUE(brain.brain->send(kp::Ping{9}));
        EXPECT_NE(brain.next().get<kp::Welcome>(), nullptr);
        EXPECT_EQ(brain.next(), kp::Record(kp::Pong{1}));
        EXPECT_EQ(brain.next(), kp::Record(kp::Pong{2}));
        EXPECT_EQ(brain.next(), kp::Record(kp::Pong{9}));
    }
    EXPECT_TRUE(log->contains("2 records the keeper before held are carried out first"));
    // Only the first brain carries them out.
    EXPECT_TRUE(taken->keeper->take_held().empty());
}

TEST(HandoffTakingRun, APaneThatFailsIsReportedAndOnlyTheFirst) {
    OldKeeper old;
    auto pty = os::pty::Pty::open(80, 24);
    ASSERT_TRUE(pty);
    SelfAsBrain self;
    Script script;
    PaneOut no_job;
    no_job.record.pane_id = 1;
    no_job.fds = {pty->master(), self.handle.pidfd()};
    no_job.record.in_w = no_job.record.out_r = 1;
    no_job.record.process = 2;
    PaneOut no_output = no_job;
    no_output.record.pane_id = 2;
    no_output.record.out_r = 0;
    no_output.record.job = 2;
    script.panes = {no_job, no_output};
    old.start(std::move(script));

    auto taken = receive(old.options(), params_for(old));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "pane 1: no job came");
    auto t = old.finish();
    ASSERT_TRUE(t.answer);
    EXPECT_EQ(*t.answer, kh::Record(kh::Failed{"pane 1: no job came"}));
    EXPECT_EQ(t.ended, "the successor failed: pane 1: no job came");
    EXPECT_FALSE(t.last);
}

TEST(HandoffTakingRun, AnEndedPaneIsAdoptedWhateverConsoleMadeIt) {
    OldKeeper old;
    auto pane = ShepherdedPane::start("exit 3");
    ASSERT_TRUE(pane->program.wait(5000ms));
    Script script;
    PaneOut out = pane->out(4);
    out.record.exited = kh::ExitStatus{3};
    out.record.console = kh::ConsoleId{kh::ConsoleId::BUNDLED, std::string(64, 'a')};
    out.record.h_signal = out.record.h_pty_reference = out.record.h_con_pty_process = 0;
    script.panes = {out};
    old.start(std::move(script));

    auto taken = receive(old.options(), params_for(old));
    ASSERT_TRUE(taken) << taken.error();
    auto t = old.finish();
    EXPECT_EQ(*t.answer, kh::Record(kh::Taken{1}));
    EXPECT_NE(taken->keeper->dispatcher->find(4), nullptr);
}

TEST(HandoffTakingRun, ALivePaneSpeaksToTheBrainThatAttaches) {
    auto log = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(log);
    OldKeeper old;
    auto pane = ShepherdedPane::start("read line; echo got-$line; sleep 30");
    SelfAsBrain self;
    Script script;
    self.into(script);
    script.panes = {pane->out(7)};
    kh::hold(script.held, kp::Input{7, 1, 1, base::Bytes{'h', 'i', '\n'}});
    old.start(std::move(script));

    auto taken = receive(old.options(), params_for(old));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(*old.finish().answer, kh::Record(kh::Taken{1}));
    EXPECT_TRUE(log->contains("took over 1 panes (1 live) and 1 held records"));

    AttachedBrain brain(taken->keeper);
    const auto welcome = brain.next();
    ASSERT_NE(welcome.get<kp::Welcome>(), nullptr);
    ASSERT_EQ(welcome.get<kp::Welcome>()->panes.size(), 1u);
    std::string output;
    while (output.find("got-hi") == std::string::npos) {
        auto record = brain.brain->next();
        ASSERT_TRUE(record && *record) << output;
        if (const auto* o = (*record)->get<kp::Output>()) {
            output.append(o->bytes.begin(), o->bytes.end());
        }
    }
}

}  // namespace
}  // namespace brisel_mux::keeper::handoff::take
