#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "os/packet.hpp"

namespace brisel_mux::os::packet {
namespace {

// Room for a few descriptors, so a sender that attached more than one
// still has its message read whole; all but the first are closed.
constexpr size_t CONTROL_FDS = 4;

}  // namespace

base::Result<std::pair<Fd, Fd>> pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return base::fail(last_error("socketpair"));
    }
    return std::make_pair(Fd(fds[0]), Fd(fds[1]));
}

bool send(int sock, std::span<const uint8_t> bytes, int fd) noexcept {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t n;
    do {
        n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

base::Result<Received> receive(int sock, std::span<uint8_t> buf) {
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * CONTROL_FDS)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return base::fail(last_error("recvmsg"));
    Received got;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int raw = -1;
            std::memcpy(&raw, CMSG_DATA(c) + i * sizeof(int), sizeof raw);
            Fd owned(raw);
            if (!got.fd) got.fd = std::move(owned);
        }
    }
    got.size = static_cast<size_t>(n);
    got.cut = (msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0;
    return got;
}

}  // namespace brisel_mux::os::packet
