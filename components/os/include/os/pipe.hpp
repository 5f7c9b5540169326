// Local owner-only stream endpoints: Unix-domain sockets in the instance
// folder, and plain pipes.
//
// A `PipeServer` listens on one socket path; `accept` hands out connections
// whose peer runs as our own uid, closing any other without a byte. A
// `PipeConn` is one connected end: one thread may read while another writes,
// and `cancel` from any thread makes a blocked or later read, write or wait
// fail with ErrorKind::Aborted. A connection is a ByteSource and ByteSink,
// so frame codecs read and write it directly.
//
// Listening sockets are made only while holding the instance lock: that is
// what makes removing a stale socket file safe. Listeners can be handed to
// other processes (inherited descriptors, SCM_RIGHTS) and adopted there.
#pragma once

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "base/result.hpp"
#include "os/event.hpp"
#include "os/fd.hpp"
#include "os/lock.hpp"

namespace brisel_mux::os::pipe {

class PipeConn final : public base::ByteSource, public base::ByteSink {
public:
    // Dials `path` until it answers or `timeout` has passed (at least one
    // attempt); retries while nobody listens yet or the backlog is full. The
    // server must run as our uid. Errors read "<path>: <last error>".
    static base::Result<PipeConn> connect(const std::filesystem::path& path,
                                          std::chrono::milliseconds timeout,
                                          base::Clock& clock = base::SystemClock::instance());

    struct DialError {
        int code;  // errno of the connect itself, 0 for a failure after it
        base::Error error;
    };
    // One attempt.
    static base::Result<PipeConn, DialError> dial_once(const std::filesystem::path& path);

    // Wraps a connected stream descriptor (a socket, or a pseudo-terminal
    // master, whose end of output reads as the end of the stream).
    static base::Result<PipeConn> adopt(Fd fd);

    // Up to buf.size() bytes; 0 when the other end has gone. Blocks.
    base::Result<size_t> read(std::span<uint8_t> buf) override;
    // All of `data`, or an error. Empty data succeeds even when cancelled.
    base::Status write_all(std::span<const uint8_t> data) override;

    // Sets the cancelled flag and wakes every blocked operation; from any
    // thread, idempotent, never cleared.
    void cancel();
    bool is_cancelled() const;

    // The process id and uid at the other end, as the kernel recorded them
    // when the connection was made.
    base::Result<pid_t> peer_pid() const;
    base::Result<uint32_t> peer_uid() const;

    // Sends `data` (1 to 4096 bytes) with `fds` attached, in one message.
    base::Status send_fds(std::span<const uint8_t> data, std::span<const int> fds);
    // Receives up to buf.size() bytes and the descriptors that came with
    // them (at most `max_fds`, the rest closed), each close-on-exec. A count
    // of 0 means the other end has gone.
    base::Result<std::pair<size_t, std::vector<Fd>>> recv_fds(std::span<uint8_t> buf,
                                                              size_t max_fds);

    int fd() const;

private:
    struct State;
    explicit PipeConn(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;

public:
    PipeConn(PipeConn&&) noexcept;
    PipeConn& operator=(PipeConn&&) noexcept;
    ~PipeConn() override;
};

class PipeServer {
public:
    // Listens on `path` (mode 0600). A stale socket file left there by a
    // dead keeper is removed, which `lock` proves is safe; anything else in
    // the way is an error.
    static base::Result<PipeServer> bind(const std::filesystem::path& path,
                                         const InstanceLock& lock);
    // Serves on a listening socket inherited from another process (the
    // keeper owns the instance's listeners and hands each brain a copy).
    // Refuses, closing it, anything but a listening Unix stream socket made
    // by our uid and bound to `path`, and a `path` that is not a socket file
    // of ours in a private folder. Several processes may serve one listener
    // side by side; each stops by dropping its own server, which closes only
    // its copy, so the others and the backlog go on.
    static base::Result<PipeServer> adopt(Fd listener, std::filesystem::path path);
    // Listens under a temporary name beside `path`, then renames the socket
    // over whatever is at `path`: clients that connect from then on reach
    // this process, and no moment passes with nothing at `path`. The socket
    // keeps its first name as its bound address.
    static base::Result<PipeServer> bind_over(const std::filesystem::path& path,
                                              const InstanceLock& lock);

    // Waits for the next client of our own uid. Clients of other uids are
    // closed without a byte and logged. Fails with ErrorKind::Aborted once
    // cancelled.
    base::Result<PipeConn> accept();
    void cancel();
    bool is_cancelled() const;

    const std::filesystem::path& path() const;
    int fd() const;

private:
    struct State;
    explicit PipeServer(std::unique_ptr<State> state);
    static base::Result<PipeServer> serve(Fd listener, std::filesystem::path path);
    std::unique_ptr<State> state_;

public:
    PipeServer(PipeServer&&) noexcept;
    PipeServer& operator=(PipeServer&&) noexcept;
    ~PipeServer();
};

// A pipe: read end, write end; neither inherited.
base::Result<std::pair<Fd, Fd>> anonymous();

// Bytes waiting to be read on `fd`, or none when the system cannot tell.
std::optional<size_t> available(int fd);

// Blocking write of all of `data` to a plain descriptor; retries short
// writes and signals.
base::Status write_all_sync(int fd, std::span<const uint8_t> data);

// Whether a server of ours answers at `path`: one connection, made the way
// every client makes it (a path too long for a socket address included),
// and closed at once. A socket file left behind by a process that died
// answers nothing.
bool is_listening(const std::filesystem::path& path);

// True when a socket file appears at `path` within `timeout`.
bool wait_named_pipe(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                     base::Clock& clock = base::SystemClock::instance());

}  // namespace brisel_mux::os::pipe
