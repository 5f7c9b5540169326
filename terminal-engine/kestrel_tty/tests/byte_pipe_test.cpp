#include <atomic>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kestrel_terminal/tty/byte_pipe.hpp"

namespace kestrel_terminal::tty::pipe {
namespace {

class CountingWaker final : public Wake {
public:
    void wake() override { ++count; }
    std::atomic<int> count{0};
};

void put(Writer& w, std::string_view text) {
    auto region = w.free_region(text.size());
    ASSERT_EQ(region.size(), text.size());
    std::memcpy(region.data(), text.data(), text.size());
    w.commit(text.size());
}

std::string view_text(const Reader& r) {
    auto v = r.readable();
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

TEST(BytePipe, WrapsAroundWithinItsCapacity) {
    auto [w, r] = make(8);
    EXPECT_EQ(w.free_region(100).size(), 8u);
    put(w, "abcdefgh");
    EXPECT_TRUE(w.free_region(100).empty());
    r.consume(5);
    // The free space is at the ring's start now, and only what was consumed.
    EXPECT_EQ(w.free_region(100).size(), 5u);
    put(w, "ijklm");
    // The readable bytes come in two contiguous views: up to the ring's end,
    // then from its start.
    EXPECT_EQ(view_text(r), "fgh");
    r.consume(3);
    EXPECT_EQ(view_text(r), "ijklm");
    EXPECT_EQ(w.free_region(2).size(), 2u);  // never more than asked
}

TEST(BytePipe, WakersFireOnceForWhatTheOtherEndDoes) {
    auto [w, r] = make(16);
    auto reader_waker = std::make_shared<CountingWaker>();
    auto writer_waker = std::make_shared<CountingWaker>();

    EXPECT_EQ(r.poll(reader_waker), Poll::Pending);
    put(w, "x");
    put(w, "y");  // the waker was used up by the first commit
    EXPECT_EQ(reader_waker->count, 1);
    EXPECT_EQ(r.poll(reader_waker), Poll::Ready);

    w.register_waker(writer_waker);
    r.consume(1);
    r.consume(1);
    EXPECT_EQ(writer_waker->count, 1);
}

TEST(BytePipe, WriterLeavingLetsTheReaderDrainThenSeeTheEnd) {
    auto [w, r] = make(16);
    auto waker = std::make_shared<CountingWaker>();
    put(w, "tail");
    EXPECT_EQ(r.poll(waker), Poll::Ready);
    r.consume(4);
    EXPECT_EQ(r.poll(waker), Poll::Pending);
    { Writer gone(std::move(w)); }
    EXPECT_EQ(waker->count, 1);
    EXPECT_EQ(r.poll(waker), Poll::Closed);
}

TEST(BytePipe, ReaderLeavingWakesAndTellsTheWriter) {
    auto [w, r] = make(4);
    auto waker = std::make_shared<CountingWaker>();
    put(w, "full");
    w.register_waker(waker);
    EXPECT_FALSE(w.reader_gone());
    { Reader gone(std::move(r)); }
    EXPECT_EQ(waker->count, 1);
    EXPECT_TRUE(w.reader_gone());
}

TEST(BytePipe, YieldCheckWakesTheCallerWhenItSaysToYield) {
    auto [w, r] = make(4);
    auto waker = std::make_shared<CountingWaker>();
    int yields = 0;
    for (int i = 0; i < 10000; ++i) yields += r.yield_check(waker) ? 1 : 0;
    EXPECT_EQ(waker->count, yields);
    // About one in a hundred: far from never and far from always.
    EXPECT_GT(yields, 10);
    EXPECT_LT(yields, 1000);
}

}  // namespace
}  // namespace kestrel_terminal::tty::pipe
