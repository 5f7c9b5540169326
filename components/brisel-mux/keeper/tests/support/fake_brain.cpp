#include "support/fake_brain.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "mux_proto/frame.hpp"

namespace keeper_test {
namespace {

base::Status write_fd(int fd, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::Error::from_errno("send", errno));
        }
        data = data.subspan(static_cast<size_t>(n));
    }
    return {};
}

class FdSource final : public base::ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    base::Result<size_t> read(std::span<uint8_t> buf) override {
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0) return base::fail(base::Error::from_errno("recv", errno));
        return static_cast<size_t>(n);
    }

private:
    int fd_;
};

}  // namespace

std::pair<std::unique_ptr<FakeBrain>, std::shared_ptr<brisel_mux::os::pipe::PipeConn>>
FakeBrain::connect() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    // A test that goes wrong fails its read instead of hanging.
    struct timeval limit {
        20, 0
    };
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto keeper_end = brisel_mux::os::pipe::PipeConn::adopt(brisel_mux::os::Fd(fds[1]));
    if (!keeper_end) {
        ::close(fds[0]);
        return {};
    }
    return {std::unique_ptr<FakeBrain>(new FakeBrain(fds[0])),
            std::make_shared<brisel_mux::os::pipe::PipeConn>(std::move(*keeper_end))};
}

FakeBrain::FakeBrain(int fd) : fd_(fd), source_(std::make_unique<FdSource>(fd)) {}

FakeBrain::~FakeBrain() {
    ::close(fd_);
}

base::Status FakeBrain::greet(const kp::Hello& hello) {
    if (auto s = write_fd(fd_, base::as_bytes(mux_proto::MAGIC_KP)); !s) return s;
    return send(hello);
}

base::Status FakeBrain::play(const std::vector<kp::Record>& script) {
    base::Bytes wire;
    for (const auto& r : script) r.append_frame(wire);
    return write_fd(fd_, wire);
}

void FakeBrain::hang_up() {
    ::shutdown(fd_, SHUT_WR);
}

base::Status FakeBrain::expect_magic() {
    return mux_proto::read_magic(*source_, mux_proto::MAGIC_KP, mux_proto::MAGIC_SCAN_LIMIT_PEER);
}

base::Result<std::optional<kp::Record>> FakeBrain::next() {
    for (;;) {
        auto frame = mux_proto::read_frame(*source_, mux_proto::mw::MAX_PAYLOAD);
        if (!frame) return base::fail(frame.error());
        if (!*frame) return std::optional<kp::Record>();
        if ((*frame)->stream != 0) {
            return base::fail(base::Error::invalid_data("a KP frame off stream 0"));
        }
        auto record = kp::Record::from_frame(**frame);
        if (!record) return base::fail(base::Error::invalid_data(record.error().message()));
        if (*record) return *record;
    }
}

base::Result<std::vector<kp::Record>> FakeBrain::read_to_end() {
    std::vector<kp::Record> out;
    for (;;) {
        auto r = next();
        if (!r) return base::fail(r.error());
        if (!*r) return out;
        out.push_back(std::move(**r));
    }
}

}  // namespace keeper_test
