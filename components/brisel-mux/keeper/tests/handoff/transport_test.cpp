#include "brisel_mux/keeper/handoff/transport.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/pty.hpp"

namespace brisel_mux::keeper::handoff {
namespace {

namespace kh = mux_proto::kh;
using os::Fd;

std::pair<KhLink, KhLink> linked() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto a = os::pipe::PipeConn::adopt(Fd(fds[0]));
    auto b = os::pipe::PipeConn::adopt(Fd(fds[1]));
    return {KhLink(std::make_shared<os::pipe::PipeConn>(std::move(*a))),
            KhLink(std::make_shared<os::pipe::PipeConn>(std::move(*b)))};
}

bool same_file(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

TEST(HandoffTransport, PanesArriveWithTheirOwnDescriptorsInOrder) {
    auto [old_keeper, successor] = linked();
    // Three pseudo-terminals, each pane's record bigger than one message,
    // with a Manifest without descriptors first.
    std::vector<os::pty::Pty> ptys;
    for (int i = 0; i < 3; ++i) ptys.push_back(*os::pty::Pty::open(80, 24));
    ASSERT_TRUE(old_keeper.write_magic());
    kh::Manifest manifest_out;
    manifest_out.kh = 1;
    manifest_out.panes = 3;
    ASSERT_TRUE(old_keeper.write_record(manifest_out));
    for (uint64_t i = 0; i < 3; ++i) {
        FdBatch batch;
        kh::Pane pane;
        pane.pane_id = i + 1;
        pane.ring = base::Bytes(70000, static_cast<uint8_t>('a' + i));
        pane.in_w = batch.add(ptys[i].master());
        pane.out_r = batch.add(ptys[i].master());
        pane.h_pty_reference = batch.add(ptys[i].slave());
        EXPECT_EQ(pane.in_w, pane.out_r);  // one descriptor, named twice
        ASSERT_TRUE(old_keeper.write_record(pane, batch.fds()));
    }

    ASSERT_TRUE(successor.read_magic());
    auto manifest = successor.read_record();
    ASSERT_TRUE(manifest && *manifest);
    EXPECT_TRUE((*manifest)->fds.empty());
    for (uint64_t i = 0; i < 3; ++i) {
        auto got = successor.read_record();
        ASSERT_TRUE(got && *got);
        const auto* pane = (*got)->record.get<kh::Pane>();
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->pane_id, i + 1);
        EXPECT_EQ(pane->ring.size(), 70000u);
        ASSERT_EQ((*got)->fds.size(), 2u);
        auto in = (*got)->take(pane->in_w);
        auto out = (*got)->take(pane->out_r);
        ASSERT_TRUE(in && *in && out && *out);
        EXPECT_NE((*in)->get(), (*out)->get());
        EXPECT_TRUE(same_file((*in)->get(), ptys[i].master()));
        EXPECT_TRUE(same_file((*out)->get(), ptys[i].master()));
        auto slave = (*got)->take(pane->h_pty_reference);
        ASSERT_TRUE(slave && *slave);
        EXPECT_TRUE(same_file((*slave)->get(), ptys[i].slave()));
        auto none = (*got)->take(pane->job);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
    }
    ::shutdown(old_keeper.conn().fd(), SHUT_WR);
    auto end = successor.read_record();
    EXPECT_TRUE(!end || !*end);
}

TEST(HandoffTransport, WrongIndexesAndBadRecordsAreErrors) {
    auto [a, b] = linked();
    auto pty = os::pty::Pty::open(80, 24);
    FdBatch batch;
    kh::Pane pane;
    pane.pane_id = 9;
    pane.in_w = batch.add(pty->master());
    ASSERT_TRUE(a.write_record(pane, batch.fds()));
    auto got = b.read_record();
    ASSERT_TRUE(got && *got);
    auto beyond = (*got)->take(2);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message(), "descriptor 2 was named, and 1 came");

    // A frame whose payload does not read as its kind.
    ASSERT_TRUE(a.write_frames(mux_proto::encode_frame(0, kh::Pane::KIND, base::Bytes{1, 2})));
    auto bad = b.read_record();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(std::holds_alternative<mux_proto::DecodeError>(bad.error()));

    // More descriptors than one record may carry.
    std::vector<int> many(MAX_FDS_PER_RECORD + 1, pty->master());
    EXPECT_FALSE(a.write_record(kh::Ready{}, many));
}

}  // namespace
}  // namespace brisel_mux::keeper::handoff
