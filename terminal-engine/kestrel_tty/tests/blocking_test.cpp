#include <poll.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fd_handle_posix.hpp"
#include "kestrel_terminal/tty/blocking.hpp"
#include "os/event.hpp"
#include "os/pipe.hpp"
#include "test_support/eventually.hpp"
#include "test_support/log.hpp"
#include "tty_test_util.hpp"

namespace kestrel_terminal::tty::blocking {
namespace {

using brisel_mux::os::Fd;
using test_support::PATIENCE;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 31 + i / 251);
    return out;
}

std::pair<Fd, Fd> os_pipe() {
    auto p = brisel_mux::os::pipe::anonymous();
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
}

struct RegistrationCase {
    const char* name;
    PipeSide side;
    bool readable;
    bool writable;
    PollMode mode;
    size_t posts_after_two_wakes;
};

TEST(Registration, PostsWhatItsSideAndModeAskFor) {
    const RegistrationCase cases[] = {
        {"oneshot posts once", PipeSide::Reading, true, false, PollMode::Oneshot, 1},
        {"edge-oneshot posts once", PipeSide::Writing, false, true, PollMode::EdgeOneshot, 1},
        {"level posts every time", PipeSide::Reading, true, true, PollMode::Level, 2},
        {"edge posts every time", PipeSide::Writing, false, true, PollMode::Edge, 2},
        {"writing side ignores readable", PipeSide::Writing, true, false, PollMode::Level, 0},
        {"reading side ignores writable", PipeSide::Reading, false, true, PollMode::Level, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto poller = std::make_shared<Poller>();
        Registration reg(c.side);
        PollEvent event{7, c.readable, c.writable};
        reg.set_interest({poller, event, c.mode});
        reg.wake();
        reg.wake();
        auto got = poller->wait(std::chrono::milliseconds(0));
        EXPECT_EQ(got.events.size(), c.posts_after_two_wakes);
        for (const auto& e : got.events) EXPECT_EQ(e, event);
        EXPECT_EQ(reg.has_interest(), !is_oneshot(c.mode));
    }
}

TEST(Registration, WithoutInterestOrWithAClosedPollerNothingHappens) {
    auto poller = std::make_shared<Poller>();
    Registration reg(PipeSide::Reading);
    reg.wake();
    EXPECT_TRUE(poller->wait(std::chrono::milliseconds(0)).events.empty());

    poller->close();
    reg.set_interest({poller, PollEvent{1, true, false}, PollMode::Oneshot});
    reg.wake();  // the failed post is ignored, and the oneshot is used up
    EXPECT_FALSE(reg.has_interest());
}

// Whether a park on a thread of its own returns within patience. One that
// does not is unparked, so the test can end.
::testing::AssertionResult park_returns(
    const std::shared_ptr<Parker>& parker, const std::function<void()>& meanwhile = [] {}) {
    auto parked = std::async(std::launch::async, [parker] { parker->park(); });
    meanwhile();
    if (parked.wait_for(PATIENCE) == std::future_status::ready) {
        return ::testing::AssertionSuccess();
    }
    parker->unpark();
    return ::testing::AssertionFailure() << "the park did not return";
}

TEST(Parker, UnparkBeforeParkIsNotLost) {
    auto parker = std::make_shared<Parker>();
    ThreadWaker waker(parker);
    waker.wake();
    EXPECT_TRUE(park_returns(parker));  // at once
    // A wake-up while parked (or just before) ends the park too.
    EXPECT_TRUE(park_returns(parker, [&] { waker.wake(); }));
}

// The writer thread: backpressure through writable events, and a dropped
// input writes out everything queued before its handle closes.
TEST(PipeThreads, InputIsWrittenOutInFullBeforeTheHandleCloses) {
    auto [read_end, write_end] = os_pipe();
    const auto data = pattern(3 * PIPE_CAPACITY + 12345);
    std::vector<uint8_t> received;
    bool ended = false;
    std::thread collector([&, fd = read_end.get()] {
        uint8_t buf[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(PATIENCE.count() * 1000)) != 1) break;
            ssize_t n = ::read(fd, buf, sizeof buf);
            ended = n == 0;  // the end: the writer thread closed its handle
            if (n <= 0) break;
            received.insert(received.end(), buf, buf + n);
        }
    });
    {
        auto input = PtyInput::start(detail::fd_writer(std::move(write_end), nullptr));
        auto poller = std::make_shared<Poller>();
        input.register_interest({poller, PollEvent{2, false, true}, PollMode::Level});
        size_t sent = 0;
        bool saw_full = false;
        while (sent < data.size()) {
            auto n = input.write(std::span(data).subspan(sent));
            ASSERT_TRUE(n.has_value());
            if (*n) {
                sent += **n;
                continue;
            }
            saw_full = true;
            ASSERT_FALSE(poller->wait(PATIENCE).events.empty()) << "no room was announced";
        }
        EXPECT_TRUE(saw_full);
    }
    collector.join();
    EXPECT_TRUE(ended) << "the writer thread did not close its handle";
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST(PipeThreads, OutputIsDeliveredAndThenItsEnd) {
    auto [read_end, write_end] = os_pipe();
    const auto data = pattern(2 * PIPE_CAPACITY + 777);
    auto output = PtyOutput::start(detail::fd_reader(std::move(read_end), nullptr));
    std::thread producer([&, fd = std::move(write_end)] {
        ASSERT_TRUE(brisel_mux::os::pipe::write_all_sync(fd.get(), data).has_value());
    });
    auto poller = std::make_shared<Poller>();
    auto got = testing::drain(output, poller);
    producer.join();
    EXPECT_TRUE(got.ended);
    ASSERT_EQ(got.text.size(), data.size());
    EXPECT_EQ(0, std::memcmp(got.text.data(), data.data(), data.size()));
}

TEST(PipeThreads, DroppedOutputLetsTheReadInProgressFinishThenCloses) {
    auto [read_end, write_end] = os_pipe();
    { auto output = PtyOutput::start(detail::fd_reader(std::move(read_end), nullptr)); }
    brisel_mux::os::ignore_sigpipe();
    ASSERT_TRUE(brisel_mux::os::pipe::write_all_sync(write_end.get(), base::as_bytes("late")));
    // The thread reads "late", drops it, leaves and closes the read end.
    pollfd p{write_end.get(), 0, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(PATIENCE.count() * 1000)), 1);
    EXPECT_TRUE(p.revents & POLLERR);
}

TEST(PipeThreads, ClosingTheTerminalEndsTheReaderWithOneLogLineAndKeepsItsBytes) {
    auto logger = std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped(logger);
    auto [read_end, write_end] = os_pipe();
    auto closed = std::make_shared<brisel_mux::os::Event>(*brisel_mux::os::Event::make());
    auto output = PtyOutput::start(detail::fd_reader(std::move(read_end), closed));
    auto poller = std::make_shared<Poller>();
    output.register_interest({poller, PollEvent{3, true, false}, PollMode::Oneshot});
    ASSERT_TRUE(brisel_mux::os::pipe::write_all_sync(write_end.get(), base::as_bytes("before")));
    ASSERT_FALSE(poller->wait(PATIENCE).events.empty());

    closed->set();
    ASSERT_TRUE(logger->wait_for("error writing to pipe: "));
    auto got = testing::drain(output, poller);
    EXPECT_EQ(got.text, "before");
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(logger->count("error writing to pipe: "), 1u);
}

// Hands out scripted results, then the end.
class ScriptedReader final : public SystemReader {
public:
    explicit ScriptedReader(std::deque<base::Result<std::string>> script)
        : script_(std::move(script)) {}
    base::Result<size_t> read(std::span<uint8_t> buf) override {
        if (buf.empty()) return 0;
        if (script_.empty()) return 0;
        auto next = std::move(script_.front());
        script_.pop_front();
        if (!next) return base::fail(next.error());
        std::memcpy(buf.data(), next->data(), next->size());
        return next->size();
    }

private:
    std::deque<base::Result<std::string>> script_;
};

TEST(PipeThreads, InterruptedReadsAreRetried) {
    auto logger = std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped(logger);
    std::deque<base::Result<std::string>> script;
    script.push_back(base::fail(base::Error::from_errno("read", EINTR)));
    script.push_back(std::string("abc"));
    script.push_back(base::fail(base::Error::from_errno("read", EINTR)));
    script.push_back(std::string("def"));
    auto output = PtyOutput::start(std::make_unique<ScriptedReader>(std::move(script)));
    auto got = testing::drain(output, std::make_shared<Poller>());
    EXPECT_EQ(got.text, "abcdef");
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(logger->count("error"), 0u);
}

class FailingWriter final : public SystemWriter {
public:
    base::Result<size_t> write(std::span<const uint8_t>) override {
        return base::fail(base::Error::from_errno("write", EIO));
    }
};

TEST(PipeThreads, AFailedWriteEndsTheWriterAndTheInputReportsIt) {
    auto logger = std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped(logger);
    auto input = PtyInput::start(std::make_unique<FailingWriter>());
    auto poller = std::make_shared<Poller>();
    input.register_interest({poller, PollEvent{4, false, true}, PollMode::Level});
    ASSERT_TRUE(input.write(base::as_bytes("x")).has_value());
    ASSERT_TRUE(logger->wait_for("error writing to pipe: write: "));
    base::Result<std::optional<size_t>> last = std::optional<size_t>(0);
    ASSERT_TRUE(test_support::eventually([&] {
        poller->wait(std::chrono::milliseconds(100));
        last = input.write(base::as_bytes("y"));
        return !last.has_value();
    })) << "the input never reported its writer gone";
    EXPECT_EQ(last.error().message(), "the terminal's input is closed");
}

}  // namespace
}  // namespace kestrel_terminal::tty::blocking
