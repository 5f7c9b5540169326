#include "kestrel_terminal/tty/blocking.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.hpp"
#include "detached.hpp"

namespace kestrel_terminal::tty::blocking {
namespace {

void log_failure(const base::Error& error) {
    // The reader uses the same words for its read errors.
    BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "error writing to pipe: {}", error.message());
}

// What one pass of system calls ended with: go round again, or leave.
enum class Pass { Again, Leave };

// One pass: `call` makes the next system call and `moved` takes the bytes
// it moved, answering whether to go on. An interrupted call, or a call that
// moves nothing after others did, ends the pass; any other error, or a
// first call that moves nothing, ends the thread.
template <class Call, class Moved>
Pass run_pass(Call call, Moved moved) {
    size_t total = 0;
    for (;;) {
        auto n = call();
        if (!n) {
            if (n.error().kind() == base::ErrorKind::Interrupted) return Pass::Again;
            log_failure(n.error());
            return Pass::Leave;
        }
        if (*n == 0) return total == 0 ? Pass::Leave : Pass::Again;
        total += *n;
        if (!moved(*n)) return Pass::Again;
    }
}

// Copies from the in-memory pipe to the system handle until the pipe is
// closed and drained or the handle fails.
void run_writer(pipe::Reader reader, std::unique_ptr<SystemWriter> handle) {
    auto parker = std::make_shared<Parker>();
    pipe::Waker waker = std::make_shared<ThreadWaker>(parker);
    for (;;) {
        auto state = reader.poll(waker);
        if (state == pipe::Poll::Closed) break;
        if (state == pipe::Poll::Pending || reader.yield_check(waker)) {
            parker->park();
            continue;
        }
        auto pass = run_pass(
            [&] {
                auto view = reader.readable();
                return handle->write(view.first(std::min(view.size(), MAX_IO)));
            },
            [&](size_t n) {
                reader.consume(n);
                return true;
            });
        if (pass == Pass::Leave) break;
    }
    // In this order: the waker, the pipe end, then the handle, so the child
    // sees the end of its input only after everything queued.
    waker.reset();
    { pipe::Reader gone(std::move(reader)); }
    handle.reset();
}

// Copies from the system handle into the in-memory pipe until the
// application side is gone or the handle ends or fails.
void run_reader(pipe::Writer writer, std::unique_ptr<SystemReader> handle) {
    auto parker = std::make_shared<Parker>();
    pipe::Waker waker = std::make_shared<ThreadWaker>(parker);
    for (;;) {
        if (writer.reader_gone()) break;
        if (writer.free_region(MAX_IO).empty()) {
            writer.register_waker(waker);
            if (writer.free_region(MAX_IO).empty()) {
                if (writer.reader_gone()) break;
                parker->park();
                continue;
            }
        }
        if (writer.yield_check(waker)) {
            parker->park();
            continue;
        }
        auto pass = run_pass([&] { return handle->read(writer.free_region(MAX_IO)); },
                             [&](size_t n) {
                                 // Bytes read after the application side left
                                 // are dropped; the next round sees it gone
                                 // and leaves.
                                 if (writer.reader_gone()) return false;
                                 writer.commit(n);
                                 return true;
                             });
        if (pass == Pass::Leave) break;
    }
    waker.reset();
    { pipe::Writer gone(std::move(writer)); }
    handle.reset();
}

}  // namespace

void Parker::park() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return token_; });
    token_ = false;
}

void Parker::unpark() {
    {
        std::lock_guard lock(mu_);
        token_ = true;
    }
    cv_.notify_one();
}

void Registration::wake() {
    std::lock_guard lock(mu_);
    if (!interest_) return;
    bool wanted =
        side_ == PipeSide::Reading ? interest_->event.readable : interest_->event.writable;
    if (!wanted) return;
    (void)interest_->poller->post(interest_->event);  // a failed post is ignored
    if (is_oneshot(interest_->mode)) interest_.reset();
}

void Registration::set_interest(PollInterest interest) {
    std::lock_guard lock(mu_);
    interest_ = std::move(interest);
}

void Registration::clear_interest() {
    std::lock_guard lock(mu_);
    interest_.reset();
}

bool Registration::has_interest() const {
    std::lock_guard lock(mu_);
    return interest_.has_value();
}

PtyInput PtyInput::start(std::unique_ptr<SystemWriter> handle, size_t capacity) {
    auto [writer, reader] = pipe::make(capacity);
    auto reg = std::make_shared<Registration>(PipeSide::Writing);
    detail::spawn_detached(
        std::string(WRITER_THREAD),
        [reader = std::make_shared<pipe::Reader>(std::move(reader)),
         handle = std::make_shared<std::unique_ptr<SystemWriter>>(std::move(handle))]() mutable {
            run_writer(std::move(*reader), std::move(*handle));
        });
    return PtyInput(std::move(writer), std::move(reg));
}

base::Result<std::optional<size_t>> PtyInput::write(std::span<const uint8_t> data) {
    if (writer_.reader_gone()) {
        return base::fail(
            base::Error(base::ErrorKind::Os, "the terminal's input is closed", EPIPE));
    }
    if (data.empty()) return std::optional<size_t>(0);
    size_t done = 0;
    while (done < data.size()) {
        auto region = writer_.free_region(data.size() - done);
        if (region.empty()) break;
        std::memcpy(region.data(), data.data() + done, region.size());
        writer_.commit(region.size());
        done += region.size();
    }
    if (done > 0) return std::optional<size_t>(done);
    // Full: leave our registration to be woken when there is room, then
    // look once more so room made meanwhile is not missed.
    writer_.register_waker(registration_);
    if (!writer_.free_region(1).empty()) return write(data);
    return std::optional<size_t>();
}

void PtyInput::register_interest(PollInterest interest) {
    registration_->set_interest(std::move(interest));
    writer_.register_waker(registration_);
    if (!writer_.free_region(1).empty() || writer_.reader_gone()) registration_->wake();
}

void PtyInput::deregister() {
    registration_->clear_interest();
}

PtyOutput PtyOutput::start(std::unique_ptr<SystemReader> handle, size_t capacity) {
    auto [writer, reader] = pipe::make(capacity);
    auto reg = std::make_shared<Registration>(PipeSide::Reading);
    detail::spawn_detached(
        std::string(READER_THREAD),
        [writer = std::make_shared<pipe::Writer>(std::move(writer)),
         handle = std::make_shared<std::unique_ptr<SystemReader>>(std::move(handle))]() mutable {
            run_reader(std::move(*writer), std::move(*handle));
        });
    return PtyOutput(std::move(reader), std::move(reg));
}

std::optional<size_t> PtyOutput::read(std::span<uint8_t> buf) {
    assert(!buf.empty());
    switch (reader_.poll(registration_)) {
        case pipe::Poll::Closed:
            return 0;
        case pipe::Poll::Pending:
            return std::nullopt;
        case pipe::Poll::Ready:
            break;
    }
    size_t done = 0;
    while (done < buf.size()) {
        auto view = reader_.readable();
        if (view.empty()) break;
        size_t n = std::min(view.size(), buf.size() - done);
        std::memcpy(buf.data() + done, view.data(), n);
        reader_.consume(n);
        done += n;
    }
    return done;
}

void PtyOutput::register_interest(PollInterest interest) {
    registration_->set_interest(std::move(interest));
    if (reader_.poll(registration_) != pipe::Poll::Pending) registration_->wake();
}

void PtyOutput::deregister() {
    registration_->clear_interest();
}

}  // namespace kestrel_terminal::tty::blocking
