#include "kestrel_terminal/tty/byte_pipe.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace kestrel_terminal::tty::pipe {

// `head` and `tail` count every byte ever committed and consumed; the ring
// offset is the count modulo the capacity. Only the counts and the wakers
// are shared under the lock: the producer touches only free space, the
// consumer only readable bytes, so the bytes themselves need none.
struct Shared {
    explicit Shared(size_t capacity) : ring(capacity) {}
    std::mutex mu;
    std::vector<uint8_t> ring;
    size_t head = 0;  // committed
    size_t tail = 0;  // consumed
    bool reader_alive = true;
    bool writer_alive = true;
    Waker reader_waker;  // woken by commit and by the writer leaving
    Waker writer_waker;  // woken by consume and by the reader leaving
};

namespace {

// Wakes outside the lock: a waker may take locks of its own.
void wake_taken(Waker waker) {
    if (waker) waker->wake();
}

bool yield_now(const Waker& waker) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    if (rng() % 100 != 0) return false;
    if (waker) waker->wake();
    return true;
}

}  // namespace

std::pair<Writer, Reader> make(size_t capacity) {
    assert(capacity > 0);
    auto shared = std::make_shared<Shared>(capacity);
    return {Writer(shared), Reader(shared)};
}

Poll Reader::poll(const Waker& waker) {
    std::lock_guard lock(shared_->mu);
    if (shared_->head != shared_->tail) return Poll::Ready;
    if (!shared_->writer_alive) return Poll::Closed;
    shared_->reader_waker = waker;
    return Poll::Pending;
}

std::span<const uint8_t> Reader::readable() const {
    std::lock_guard lock(shared_->mu);
    size_t cap = shared_->ring.size();
    size_t start = shared_->tail % cap;
    size_t len = std::min(shared_->head - shared_->tail, cap - start);
    return {shared_->ring.data() + start, len};
}

void Reader::consume(size_t n) {
    Waker waker;
    {
        std::lock_guard lock(shared_->mu);
        assert(n <= shared_->head - shared_->tail);
        shared_->tail += n;
        waker = std::move(shared_->writer_waker);
    }
    wake_taken(std::move(waker));
}

bool Reader::yield_check(const Waker& waker) {
    return yield_now(waker);
}

Reader& Reader::operator=(Reader&& other) noexcept {
    if (this != &other) {
        Reader gone(std::move(*this));
        shared_ = std::move(other.shared_);
    }
    return *this;
}

Reader::~Reader() {
    if (!shared_) return;
    Waker waker;
    {
        std::lock_guard lock(shared_->mu);
        shared_->reader_alive = false;
        shared_->reader_waker.reset();
        waker = std::move(shared_->writer_waker);
    }
    wake_taken(std::move(waker));
}

std::span<uint8_t> Writer::free_region(size_t max) const {
    std::lock_guard lock(shared_->mu);
    size_t cap = shared_->ring.size();
    size_t start = shared_->head % cap;
    size_t free = cap - (shared_->head - shared_->tail);
    size_t len = std::min({free, cap - start, max});
    return {shared_->ring.data() + start, len};
}

void Writer::commit(size_t n) {
    Waker waker;
    {
        std::lock_guard lock(shared_->mu);
        assert(n <= shared_->ring.size() - (shared_->head - shared_->tail));
        shared_->head += n;
        waker = std::move(shared_->reader_waker);
    }
    wake_taken(std::move(waker));
}

void Writer::register_waker(const Waker& waker) {
    std::lock_guard lock(shared_->mu);
    shared_->writer_waker = waker;
}

bool Writer::reader_gone() const {
    std::lock_guard lock(shared_->mu);
    return !shared_->reader_alive;
}

bool Writer::yield_check(const Waker& waker) {
    return yield_now(waker);
}

Writer& Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        Writer gone(std::move(*this));
        shared_ = std::move(other.shared_);
    }
    return *this;
}

Writer::~Writer() {
    if (!shared_) return;
    Waker waker;
    {
        std::lock_guard lock(shared_->mu);
        shared_->writer_alive = false;
        shared_->writer_waker.reset();
        waker = std::move(shared_->reader_waker);
    }
    wake_taken(std::move(waker));
}

}  // namespace kestrel_terminal::tty::pipe
