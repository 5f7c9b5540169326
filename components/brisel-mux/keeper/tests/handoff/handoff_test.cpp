#include "brisel_mux/keeper/handoff/handoff.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "brisel_mux/keeper/handoff/transport.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::keeper::handoff {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(HandoffSuccessor, OnlyTheFullDigestOfTheFileIsAccepted) {
    const fs::path exe = "/bin/true";
    auto real = os::exec_fd::Program::open(exe);
    ASSERT_TRUE(real);
    const std::string sha = real->sha256();
    std::string other = sha;
    other[0] = other[0] == '0' ? '1' : '0';
    struct Case {
        std::string given;
        bool accepted;
    };
    for (const auto& c : {Case{sha, true}, Case{upper(sha), true}, Case{sha.substr(0, 12), false},
                          Case{other, false}, Case{"", false}, Case{sha + "0", false}}) {
        auto checked = check_successor(exe, c.given);
        EXPECT_EQ(bool(checked), c.accepted) << c.given;
        if (!checked) {
            EXPECT_EQ(checked.error(), "/bin/true is " + sha + ", not " + c.given);
        }
    }
    auto missing = check_successor("/nonexistent/brisel-mux", sha);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("cannot read /nonexistent/brisel-mux: "))
        << missing.error();
}

TEST(HandoffSuccessor, StartsTheFileThatWasChecked) {
    auto program = os::exec_fd::Program::open("/bin/sh");
    ASSERT_TRUE(program);
    auto checked = check_successor("/bin/sh", program->sha256());
    ASSERT_TRUE(checked);
    auto child = start_successor(*checked, {"/bin/sh", "-c", "exit 4"});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait(std::nullopt));
    EXPECT_EQ(child->exit_code(), 4);
}

TEST(HandoffSuccessor, ArgumentsCarryTheKeeperAndTheRequest) {
    KeepOptions options{.instance = *os::instance::Instance::make("test-x"),
                        .state_dir = "/state",
                        .conpty_dir = "/own/conpty",
                        .brain = std::nullopt,
                        .log = fs::path("/state/keeper.log"),
                        .adopt_nonce = std::nullopt,
                        .conpty_passthrough = true,
                        .handoff_fault = std::nullopt,
                        .any_brain = false};
    const BrainCommand brain{"/bin/brain", {"serve", "--x"}};
    EXPECT_EQ(successor_argv(options, "/new/brisel-mux", "ab12", brain,
                             {"--handoff-fault", "never-ready"}),
              (std::vector<std::string>{"/new/brisel-mux",
                                        "keep",
                                        "--instance",
                                        "test-x",
                                        "--state-dir",
                                        "/state",
                                        "--conpty-dir",
                                        "/own/conpty",
                                        "--log",
                                        "/state/keeper.log",
                                        "--conpty-passthrough",
                                        "--brain",
                                        "/bin/brain",
                                        "--brain-arg",
                                        "serve",
                                        "--brain-arg",
                                        "--x",
                                        "--adopt",
                                        "ab12",
                                        "--handoff-fault",
                                        "never-ready"}));
    options.log.reset();
    options.conpty_passthrough = false;
    EXPECT_EQ(successor_argv(options, "/new/brisel-mux", "ab12", std::nullopt, {}),
              (std::vector<std::string>{"/new/brisel-mux", "keep", "--instance", "test-x",
                                        "--state-dir", "/state", "--conpty-dir", "/own/conpty",
                                        "--no-brain", "--adopt", "ab12"}));
}

mux_proto::kp::Record input(uint64_t seq, size_t size) {
    mux_proto::kp::Input in;
    in.pane = 1;
    in.client = 1;
    in.input_seq = seq;
    in.bytes = base::Bytes(size, 'x');
    return in;
}

TEST(HandoffHold, KeepsArrivalOrderAndFitsOneCommit) {
    HandoffHold hold;
    ASSERT_TRUE(hold.hold(1, input(1, 10)));
    ASSERT_TRUE(hold.hold(2, input(2, 20)));
    size_t count = 0;
    auto bytes = hold.take_for_commit(&count);
    EXPECT_EQ(count, 2u);
    auto split = mux_proto::kh::split_held(bytes);
    ASSERT_EQ(split.records.size(), 2u);
    EXPECT_EQ(split.records[0], input(1, 10));
    EXPECT_EQ(split.records[1], input(2, 20));
}

TEST(HandoffHold, RefusesWhatACommitCannotCarry) {
    HandoffHold hold;
    const size_t big = 20 * 1024 * 1024;
    ASSERT_TRUE(hold.hold(1, input(1, big)));
    ASSERT_TRUE(hold.hold(1, input(2, big)));
    EXPECT_FALSE(hold.hold(1, input(3, big)));
    EXPECT_TRUE(hold.overflowed());
    EXPECT_FALSE(hold.hold(1, input(4, 1)));  // nothing more once full
    auto undo = hold.take_all();
    ASSERT_EQ(undo.size(), 2u);

    // What was held fits one Commit frame.
    HandoffHold fits;
    ASSERT_TRUE(fits.hold(1, input(1, big)));
    ASSERT_TRUE(fits.hold(1, input(2, big)));
    mux_proto::kh::Commit commit{fits.take_for_commit()};
    EXPECT_LE(mux_proto::kh::Record(commit).payload().size(), mux_proto::kh::MAX_PAYLOAD);
}

TEST(HandoffHold, RecordsLeftAtTheEndAreCountedInTheLog) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    HandoffHold hold;
    ASSERT_TRUE(hold.hold(1, input(1, 1)));
    ASSERT_TRUE(hold.hold(1, input(2, 1)));
    EXPECT_EQ(hold.drop_rest(), 2u);
    EXPECT_EQ(hold.drop_rest(), 0u);
    EXPECT_TRUE(capture->contains(
        "keeper handoff: 2 records that came after the Commit are dropped with this keeper"));
}

TEST(HandoffTransport, EachFrameOfABatchBringsItsOwnDescriptors) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    KhLink ours(std::make_shared<os::pipe::PipeConn>(
        std::move(*os::pipe::PipeConn::adopt(os::Fd(fds[0])))));
    KhLink theirs(std::make_shared<os::pipe::PipeConn>(
        std::move(*os::pipe::PipeConn::adopt(os::Fd(fds[1])))));
    auto pipe = os::pipe::anonymous();
    ASSERT_TRUE(pipe);
    base::Bytes frames;
    mux_proto::kh::Record(mux_proto::kh::Manifest{}).append_frame(frames);
    mux_proto::kh::Record(mux_proto::kh::Pane{}).append_frame(frames);
    mux_proto::kh::Record(mux_proto::kh::Pane{}).append_frame(frames);
    const std::vector<std::vector<int>> attached = {
        {pipe->first.get()}, {}, {pipe->first.get(), pipe->second.get()}};
    ASSERT_TRUE(ours.write_each(frames, attached));
    for (size_t expected : {1u, 0u, 2u}) {
        auto got = theirs.read_record();
        ASSERT_TRUE(got && *got);
        EXPECT_EQ((*got)->fds.size(), expected);
    }
    const base::Bytes cut(frames.begin(), frames.begin() + 5);
    EXPECT_FALSE(ours.write_each(cut, {}));
}

}  // namespace
}  // namespace brisel_mux::keeper::handoff
