// A bounded in-memory byte pipe with one producer and one consumer.
//
// The bytes live in one ring of fixed capacity. The producer writes straight
// into the ring's free space and commits what it wrote; the consumer reads
// straight from the readable bytes and consumes what it used; neither copies
// through a buffer of its own. Each end can leave one waker, which the other
// end wakes (once; it is then forgotten) when it commits, consumes or goes
// away. Dropping an end closes the pipe for the other.
//
// Each end belongs to one thread at a time; the two ends may be used from
// two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace kestrel_terminal::tty::pipe {

// Something a waker wakes: a parked thread, a poller registration.
class Wake {
public:
    virtual ~Wake() = default;
    // May be called from any thread.
    virtual void wake() = 0;
};
using Waker = std::shared_ptr<Wake>;

enum class Poll { Ready, Closed, Pending };

struct Shared;

class Reader {
public:
    // Ready while bytes are waiting, even after the writer has gone; Closed
    // once the pipe is empty and the writer gone; otherwise Pending, with
    // `waker` left to be woken when that changes.
    Poll poll(const Waker& waker);
    // The contiguous readable bytes; the view stays valid until `consume`.
    std::span<const uint8_t> readable() const;
    // Releases the first `n` readable bytes and wakes the writer's waker.
    void consume(size_t n);
    // About once in a hundred calls, at random, wakes `waker` and answers
    // true: the caller should let others run before going on.
    bool yield_check(const Waker& waker);

    Reader(Reader&&) noexcept = default;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

private:
    friend std::pair<class Writer, Reader> make(size_t);
    explicit Reader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

class Writer {
public:
    // A contiguous free region of at most `max` bytes; it may be shorter,
    // and is empty when the ring is full. Valid until `commit`.
    std::span<uint8_t> free_region(size_t max) const;
    // Publishes the first `n` bytes of the free region and wakes the
    // reader's waker.
    void commit(size_t n);
    // Leaves `waker` to be woken when the reader consumes or goes away.
    void register_waker(const Waker& waker);
    bool reader_gone() const;
    bool yield_check(const Waker& waker);

    Writer(Writer&&) noexcept = default;
    Writer& operator=(Writer&&) noexcept;
    ~Writer();

private:
    friend std::pair<Writer, Reader> make(size_t);
    explicit Writer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

// A pipe of `capacity` bytes (at least 1).
std::pair<Writer, Reader> make(size_t capacity);

}  // namespace kestrel_terminal::tty::pipe
