// The threads that carry a pseudo-terminal's bytes, and their wakers.
//
// The system handles of a pseudo-terminal block, so that its owner never
// does, each direction runs on a thread of its own between the system handle
// and a bounded in-memory pipe (byte_pipe.hpp):
//
//   application -> PtyInput -> pipe -> writer thread -> system handle
//   system handle -> reader thread -> pipe -> PtyOutput -> application
//
// Readiness reaches the application through a `Registration`: the waker the
// application side leaves on its end of the pipe, which posts the interest's
// event to a poller. The threads park when there is nothing to do and are
// woken by their `ThreadWaker`; they never spin or poll on a timer.
//
// A thread ends when the application drops its side (the writer first
// writes out what is left), when a system call fails other than by being
// interrupted, or when a pass's first system call moves no bytes. It then
// closes its end of the pipe and its system handle: the application side
// reads what is left and then sees the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "kestrel_terminal/tty/byte_pipe.hpp"
#include "kestrel_terminal/tty/poller.hpp"

namespace kestrel_terminal::tty::blocking {

inline constexpr size_t PIPE_CAPACITY = 1 << 20;
// The most one system call reads or writes.
inline constexpr size_t MAX_IO = 0x20000;

inline constexpr std::string_view WRITER_THREAD = "kestrel-tty-writer-thread";
inline constexpr std::string_view READER_THREAD = "kestrel-tty-reader-thread";
inline constexpr std::string_view LOG_TARGET = "kestrel_terminal::tty::blocking";

// A blocking system handle. Errors of kind Interrupted are retried; any
// other error ends the thread that uses it. Dropping it closes it.
class SystemReader {
public:
    virtual ~SystemReader() = default;
    // Up to buf.size() bytes; 0 at the end of the stream (or for an empty
    // buffer).
    virtual base::Result<size_t> read(std::span<uint8_t> buf) = 0;
};

class SystemWriter {
public:
    virtual ~SystemWriter() = default;
    // At least one byte of a non-empty `data`; 0 for empty data.
    virtual base::Result<size_t> write(std::span<const uint8_t> data) = 0;
};

// Parks one thread; an unpark that comes first makes the next park return
// at once, so no wake-up is lost.
class Parker {
public:
    void park();
    void unpark();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool token_ = false;
};

class ThreadWaker final : public pipe::Wake {
public:
    explicit ThreadWaker(std::shared_ptr<Parker> parker) : parker_(std::move(parker)) {}
    void wake() override { parker_->unpark(); }

private:
    std::shared_ptr<Parker> parker_;
};

enum class PipeSide { Reading = 0, Writing = 1 };

// The waker an application side leaves on its pipe end. Waking it posts
// the interest's event when the event asks for this side's readiness
// (readable for Reading, writable for Writing); a oneshot interest is then
// cleared. A failed post is ignored.
class Registration final : public pipe::Wake {
public:
    explicit Registration(PipeSide side) : side_(side) {}
    void wake() override;

    void set_interest(PollInterest interest);
    void clear_interest();
    bool has_interest() const;
    PipeSide side() const { return side_; }

private:
    const PipeSide side_;
    mutable std::mutex mu_;
    std::optional<PollInterest> interest_;
};

// The application's side of the child's input.
class PtyInput {
public:
    // Starts the writer thread over `handle`; stops the program when the
    // thread cannot be started.
    static PtyInput start(std::unique_ptr<SystemWriter> handle, size_t capacity = PIPE_CAPACITY);

    // Queues as much of `data` as fits: the count taken, or none when the
    // pipe is full (a writable event follows once there is room). Fails
    // once the writer thread has ended.
    base::Result<std::optional<size_t>> write(std::span<const uint8_t> data);

    // Registers `interest`; an event follows at once when there is room.
    void register_interest(PollInterest interest);
    void deregister();

    PtyInput(PtyInput&&) noexcept = default;
    PtyInput& operator=(PtyInput&&) noexcept = default;
    // Closes the pipe; the writer thread writes out what is left.
    ~PtyInput() = default;

private:
    PtyInput(pipe::Writer writer, std::shared_ptr<Registration> reg)
        : writer_(std::move(writer)), registration_(std::move(reg)) {}
    pipe::Writer writer_;
    std::shared_ptr<Registration> registration_;
};

// The application's side of the child's output.
class PtyOutput {
public:
    static PtyOutput start(std::unique_ptr<SystemReader> handle, size_t capacity = PIPE_CAPACITY);

    // Bytes read into `buf` (0: the output has ended), or none when nothing
    // is waiting yet (a readable event follows when something comes).
    std::optional<size_t> read(std::span<uint8_t> buf);

    // Registers `interest`; an event follows at once when bytes or the end
    // are already waiting.
    void register_interest(PollInterest interest);
    void deregister();

    PtyOutput(PtyOutput&&) noexcept = default;
    PtyOutput& operator=(PtyOutput&&) noexcept = default;
    // Closes the pipe; a system read in progress finishes first and what it
    // brings is dropped.
    ~PtyOutput() = default;

private:
    PtyOutput(pipe::Reader reader, std::shared_ptr<Registration> reg)
        : reader_(std::move(reader)), registration_(std::move(reg)) {}
    pipe::Reader reader_;
    std::shared_ptr<Registration> registration_;
};

}  // namespace kestrel_terminal::tty::blocking
