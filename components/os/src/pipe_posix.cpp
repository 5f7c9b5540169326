// Unix-domain sockets and pipes. Every descriptor here is close-on-exec and
// non-blocking; blocking calls wait in poll() on the descriptor together with
// the connection's cancel event.
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/log.hpp"
#include "os/fs.hpp"
#include "os/pipe.hpp"
#include "os/sys.hpp"

namespace brisel_mux::os::pipe {
namespace fs = std::filesystem;
namespace {

constexpr size_t MAX_FDS_PER_MESSAGE = 64;

// A socket address for `path`. A path too long for sun_path is reached
// through its open folder as /proc/self/fd/N/NAME, so every name in an
// instance folder works however deep the folder sits.
struct SocketAddress {
    sockaddr_un addr{};
    Fd dir;

    static base::Result<SocketAddress> of(const fs::path& path) {
        SocketAddress a;
        a.addr.sun_family = AF_UNIX;
        std::string target = path.string();
        if (target.size() >= sizeof a.addr.sun_path) {
            auto dir =
                Fd::check(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
                          "cannot open " + path.parent_path().string());
            if (!dir) return base::fail(dir.error());
            target = fmt::format("/proc/self/fd/{}/{}", dir->get(), path.filename().string());
            a.dir = std::move(*dir);
            if (target.size() >= sizeof a.addr.sun_path) {
                return base::fail(base::Error(base::ErrorKind::InvalidData,
                                              "socket name too long: " + path.string()));
            }
        }
        std::memcpy(a.addr.sun_path, target.data(), target.size());
        return a;
    }
    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

base::Result<ucred> peer_cred(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return base::fail(last_error("SO_PEERCRED"));
    }
    return cred;
}

base::Status set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return base::fail(last_error("fcntl(O_NONBLOCK)"));
    }
    return {};
}

enum class Ready { Yes, Cancelled, Failed };

// Waits until `fd` is ready for `events` or `cancel` is set.
Ready wait_ready(int fd, short events, const Event& cancel) {
    pollfd p[2] = {{fd, events, 0}, {cancel.fd(), POLLIN, 0}};
    for (;;) {
        int n = ::poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Ready::Failed;
        }
        if (p[1].revents != 0) return Ready::Cancelled;
        return Ready::Yes;
    }
}

}  // namespace

// ---- PipeConn ----

struct PipeConn::State {
    Fd fd;
    Event cancel;
    std::atomic<bool> cancelled{false};
    State(Fd f, Event e) : fd(std::move(f)), cancel(std::move(e)) {}
};

PipeConn::PipeConn(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipeConn::PipeConn(PipeConn&&) noexcept = default;
PipeConn& PipeConn::operator=(PipeConn&&) noexcept = default;
PipeConn::~PipeConn() = default;

base::Result<PipeConn> PipeConn::adopt(Fd fd) {
    ignore_sigpipe();
    if (auto ok = set_nonblocking(fd.get()); !ok) return base::fail(ok.error());
    auto ev = Event::make();
    if (!ev) return base::fail(ev.error());
    return PipeConn(std::make_unique<State>(std::move(fd), std::move(*ev)));
}

base::Result<PipeConn, PipeConn::DialError> PipeConn::dial_once(const fs::path& path) {
    auto addr = SocketAddress::of(path);
    if (!addr) return base::fail_with(DialError{0, addr.error()});
    auto fd = Fd::check(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0), "socket");
    if (!fd) return base::fail_with(DialError{0, fd.error()});
    if (::connect(fd->get(), addr->raw(), sizeof addr->addr) != 0) {
        int err = errno;
        return base::fail_with(DialError{err, base::Error::from_errno(path.string(), err)});
    }
    // The folder is private, but check who answers all the same: a server
    // of another uid is never spoken to.
    auto cred = peer_cred(fd->get());
    if (!cred) return base::fail_with(DialError{0, cred.error().with_context(path.string())});
    if (cred->uid != current_uid()) {
        return base::fail_with(DialError{
            0,
            base::Error(base::ErrorKind::PermissionDenied,
                        fmt::format("{}: served by uid {}, not by us", path.string(), cred->uid))});
    }
    auto conn = adopt(std::move(*fd));
    if (!conn) return base::fail_with(DialError{0, conn.error()});
    return std::move(*conn);
}

base::Result<PipeConn> PipeConn::connect(const fs::path& path, std::chrono::milliseconds timeout,
                                         base::Clock& clock) {
    auto deadline = clock.now() + timeout;
    for (;;) {
        auto conn = dial_once(path);
        if (conn) return std::move(*conn);
        int code = conn.error().code;
        bool retry = code == ENOENT || code == ECONNREFUSED || code == EAGAIN;
        if (!retry || clock.now() >= deadline) return base::fail(conn.error().error);
        clock.sleep_for(std::chrono::milliseconds(5));
    }
}

bool is_listening(const fs::path& path) {
    // A dial, not a look at the kernel's table of sockets: there a socket
    // bound through its folder's descriptor is listed under that name.
    return PipeConn::dial_once(path).has_value();
}

base::Result<size_t> PipeConn::read(std::span<uint8_t> buf) {
    for (;;) {
        if (is_cancelled()) return base::fail(base::Error::aborted());
        ssize_t n = ::read(state_->fd.get(), buf.data(), buf.size());
        if (n >= 0) return static_cast<size_t>(n);
        int err = errno;
        // ECONNRESET: the peer went away with bytes unread. EIO: a
        // pseudo-terminal master whose every slave is closed.
        if (err == ECONNRESET || err == EIO) return size_t{0};
        if (err != EAGAIN && err != EINTR) return base::fail(base::Error::from_errno("read", err));
        if (err == EAGAIN) {
            Ready r = wait_ready(state_->fd.get(), POLLIN, state_->cancel);
            if (r == Ready::Cancelled) return base::fail(base::Error::aborted());
            if (r == Ready::Failed) return base::fail(last_error("poll"));
        }
    }
}

base::Status PipeConn::write_all(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        if (is_cancelled()) return base::fail(base::Error::aborted());
        ssize_t n = ::write(state_->fd.get(), data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return base::fail(base::Error(base::ErrorKind::Os, "the pipe took no bytes"));
        int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN) return base::fail(base::Error::from_errno("write", err));
        Ready r = wait_ready(state_->fd.get(), POLLOUT, state_->cancel);
        if (r == Ready::Cancelled) return base::fail(base::Error::aborted());
        if (r == Ready::Failed) return base::fail(last_error("poll"));
    }
    return {};
}

void PipeConn::cancel() {
    // The flag first: an operation that starts after this sees it, one that
    // is already waiting is woken by the event.
    state_->cancelled.store(true);
    state_->cancel.set();
}

bool PipeConn::is_cancelled() const {
    return state_->cancelled.load();
}

base::Result<pid_t> PipeConn::peer_pid() const {
    auto cred = peer_cred(state_->fd.get());
    if (!cred) return base::fail(cred.error());
    return cred->pid;
}

base::Result<uint32_t> PipeConn::peer_uid() const {
    auto cred = peer_cred(state_->fd.get());
    if (!cred) return base::fail(cred.error());
    return static_cast<uint32_t>(cred->uid);
}

int PipeConn::fd() const {
    return state_->fd.get();
}

base::Status PipeConn::send_fds(std::span<const uint8_t> data, std::span<const int> fds) {
    if (data.empty() || data.size() > 4096 || fds.size() > MAX_FDS_PER_MESSAGE) {
        return base::fail(
            base::Error::invalid_data("send_fds: 1 to 4096 bytes and at most 64 descriptors"));
    }
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    iovec iov{const_cast<uint8_t*>(data.data()), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        if (is_cancelled()) return base::fail(base::Error::aborted());
        ssize_t n = ::sendmsg(state_->fd.get(), &msg, MSG_NOSIGNAL);
        if (n >= 0) {
            // The descriptors went with the first byte; the rest is plain.
            return write_all(data.subspan(static_cast<size_t>(n)));
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return base::fail(last_error("sendmsg"));
        Ready r = wait_ready(state_->fd.get(), POLLOUT, state_->cancel);
        if (r == Ready::Cancelled) return base::fail(base::Error::aborted());
        if (r == Ready::Failed) return base::fail(last_error("poll"));
    }
}

base::Result<std::pair<size_t, std::vector<Fd>>> PipeConn::recv_fds(std::span<uint8_t> buf,
                                                                    size_t max_fds) {
    std::vector<char> control(CMSG_SPACE(sizeof(int) * MAX_FDS_PER_MESSAGE));
    for (;;) {
        if (is_cancelled()) return base::fail(base::Error::aborted());
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        ssize_t n = ::recvmsg(state_->fd.get(), &msg, MSG_CMSG_CLOEXEC);
        if (n >= 0) {
            std::vector<Fd> got;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int raw = -1;
                    std::memcpy(&raw, CMSG_DATA(c) + i * sizeof(int), sizeof raw);
                    Fd owned(raw);
                    if (got.size() < max_fds) got.push_back(std::move(owned));
                }
            }
            if ((msg.msg_flags & MSG_CTRUNC) != 0) {
                return base::fail(base::Error::invalid_data("recv_fds: descriptors were cut off"));
            }
            return std::make_pair(static_cast<size_t>(n), std::move(got));
        }
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return std::make_pair(size_t{0}, std::vector<Fd>{});
        if (errno != EAGAIN) return base::fail(last_error("recvmsg"));
        Ready r = wait_ready(state_->fd.get(), POLLIN, state_->cancel);
        if (r == Ready::Cancelled) return base::fail(base::Error::aborted());
        if (r == Ready::Failed) return base::fail(last_error("poll"));
    }
}

// ---- PipeServer ----

struct PipeServer::State {
    Fd fd;
    fs::path path;
    Event cancel;
    std::atomic<bool> cancelled{false};
    State(Fd f, fs::path p, Event e) : fd(std::move(f)), path(std::move(p)), cancel(std::move(e)) {}
};

PipeServer::PipeServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipeServer::PipeServer(PipeServer&&) noexcept = default;
PipeServer& PipeServer::operator=(PipeServer&&) noexcept = default;
PipeServer::~PipeServer() = default;

base::Result<PipeServer> PipeServer::bind_over(const fs::path& path, const InstanceLock& lock) {
    const fs::path temporary =
        path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
    auto bound = bind(temporary, lock);
    if (!bound) return base::fail(bound.error());
    auto listener = Fd::check(::fcntl(bound->fd(), F_DUPFD_CLOEXEC, 3), "fcntl(F_DUPFD)");
    if (!listener) {
        ::unlink(temporary.c_str());
        return base::fail(listener.error());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto error =
            last_error(fmt::format("cannot rename {} over {}", temporary.string(), path.string()));
        ::unlink(temporary.c_str());
        return base::fail(error);
    }
    return serve(std::move(*listener), path);
}

base::Result<PipeServer> PipeServer::bind(const fs::path& path, const InstanceLock& lock) {
    (void)lock;  // holding it is what makes removing a stale socket safe
    auto cannot = [&](const base::Error& e) {
        return base::fail(e.with_context("cannot create " + path.string()));
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return cannot(base::Error(base::ErrorKind::AlreadyExists,
                                      "something other than a socket is in the way"));
        }
        if (::unlink(path.c_str()) != 0) return cannot(last_error("unlink"));
    }
    auto addr = SocketAddress::of(path);
    if (!addr) return cannot(addr.error());
    auto fd = Fd::check(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0), "socket");
    if (!fd) return cannot(fd.error());
    if (::bind(fd->get(), addr->raw(), sizeof addr->addr) != 0) return cannot(last_error("bind"));
    // The folder already keeps others out; the socket says so too.
    if (::chmod(path.c_str(), 0600) != 0) return cannot(last_error("chmod"));
    if (::listen(fd->get(), SOMAXCONN) != 0) return cannot(last_error("listen"));
    return serve(std::move(*fd), path);
}

base::Result<PipeServer> PipeServer::serve(Fd listener, fs::path path) {
    ignore_sigpipe();
    if (auto ok = set_nonblocking(listener.get()); !ok) return base::fail(ok.error());
    auto ev = Event::make();
    if (!ev) return base::fail(ev.error());
    return PipeServer(
        std::make_unique<State>(std::move(listener), std::move(path), std::move(*ev)));
}

base::Result<PipeServer> PipeServer::adopt(Fd listener, fs::path path) {
    auto refused = [&](base::ErrorKind kind, const std::string& why) {
        return base::fail(base::Error(kind, fmt::format("cannot serve {} on descriptor {}: {}",
                                                        path.string(), listener.get(), why)));
    };
    const int fd = listener.get();
    int domain = 0, type = 0, listening = 0;
    socklen_t len = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || domain != AF_UNIX ||
        type != SOCK_STREAM || listening == 0) {
        return refused(base::ErrorKind::InvalidData, "it is not a listening Unix stream socket");
    }
    // A socket's own inode carries the uid of the process that made it.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refused(base::ErrorKind::Os, last_error("fstat").message());
    if (st.st_uid != current_uid()) {
        return refused(base::ErrorKind::PermissionDenied,
                       fmt::format("the socket was made by uid {}", st.st_uid));
    }
    sockaddr_un bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        return refused(base::ErrorKind::Os, last_error("getsockname").message());
    }
    const size_t name_len =
        size > offsetof(sockaddr_un, sun_path) ? size - offsetof(sockaddr_un, sun_path) : 0;
    std::string name(bound.sun_path, ::strnlen(bound.sun_path, name_len));
    // A name too long for sun_path was bound through the folder's
    // descriptor in the binding process; only its last part can be compared.
    const bool through_dir =
        name.rfind("/proc/self/fd/", 0) == 0 && fs::path(name).filename() == path.filename();
    if (name != path.string() && !through_dir) {
        return refused(base::ErrorKind::InvalidData, fmt::format("it listens on `{}`", name));
    }
    if (auto ok = check_private_dir(path.parent_path()); !ok) {
        return refused(ok.error().kind(), ok.error().message());
    }
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != current_uid()) {
        return refused(base::ErrorKind::NotFound, "no socket file of ours is there");
    }
    // An inherited descriptor arrives without close-on-exec; our own
    // children must not get it.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        return refused(base::ErrorKind::Os, last_error("fcntl(FD_CLOEXEC)").message());
    }
    return serve(std::move(listener), std::move(path));
}

base::Result<PipeConn> PipeServer::accept() {
    for (;;) {
        if (is_cancelled()) return base::fail(base::Error::aborted());
        int raw = ::accept4(state_->fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (raw < 0) {
            int err = errno;
            if (err == EINTR || err == ECONNABORTED) continue;
            if (err != EAGAIN) return base::fail(base::Error::from_errno("accept", err));
            Ready r = wait_ready(state_->fd.get(), POLLIN, state_->cancel);
            if (r == Ready::Cancelled) return base::fail(base::Error::aborted());
            if (r == Ready::Failed) return base::fail(last_error("poll"));
            continue;
        }
        Fd fd(raw);
        auto cred = peer_cred(fd.get());
        if (!cred || cred->uid != current_uid()) {
            BRISEL_LOG(base::log::Level::Warn, "mux::os", "refused a connection to {} from uid {}",
                       state_->path.string(),
                       cred ? std::to_string(cred->uid) : std::string("unknown"));
            continue;  // closed without a byte
        }
        return PipeConn::adopt(std::move(fd));
    }
}

void PipeServer::cancel() {
    state_->cancelled.store(true);
    state_->cancel.set();
}

bool PipeServer::is_cancelled() const {
    return state_->cancelled.load();
}
const fs::path& PipeServer::path() const {
    return state_->path;
}
int PipeServer::fd() const {
    return state_->fd.get();
}

// ---- plain pipes ----

base::Result<std::pair<Fd, Fd>> anonymous() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail(last_error("pipe2"));
    return std::make_pair(Fd(fds[0]), Fd(fds[1]));
}

std::optional<size_t> available(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return std::nullopt;
    return static_cast<size_t>(n);
}

base::Status write_all_sync(int fd, std::span<const uint8_t> data) {
    ignore_sigpipe();
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return base::fail(last_error("write"));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

bool wait_named_pipe(const fs::path& path, std::chrono::milliseconds timeout, base::Clock& clock) {
    auto deadline = clock.now() + timeout;
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        if (clock.now() >= deadline) return false;
        clock.sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace brisel_mux::os::pipe
