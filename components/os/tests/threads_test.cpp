#include "os/threads.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using brisel_mux::os::process::threads;

TEST(Threads, ListsOurThreadsWithTheirNames) {
    std::atomic<bool> named{false}, done{false};
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "brisel-probe");
        named = true;
        while (!done) std::this_thread::yield();
    });
    while (!named) std::this_thread::yield();
    const auto list = threads(getpid());
    done = true;
    worker.join();
    ASSERT_GE(list.size(), 2u);
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [](const auto& t) { return t.description == "brisel-probe"; }));
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [](const auto& t) { return t.thread_id == uint32_t(getpid()); }));
    for (const auto& t : list) EXPECT_EQ(t.cycles, 0u);
}

TEST(Threads, AProcessThatDoesNotExistHasNone) {
    EXPECT_TRUE(threads(0x3fffffff).empty());
}

TEST(Heap, ReportsWhatIsAllocated) {
    const auto before = brisel_mux::os::heap_allocated();
    ASSERT_TRUE(before.has_value());
    std::vector<char> block(1 << 20, 1);
    const auto after = brisel_mux::os::heap_allocated();
    ASSERT_TRUE(after.has_value());
    // ASan's allocator does not feed mallinfo; only check when it moved.
    if (*after != *before) {
        EXPECT_GE(*after, *before + (1 << 20) - 4096);
    }
    (void)brisel_mux::os::optimize_heaps();
}

}  // namespace
