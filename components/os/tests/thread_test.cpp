#include <gtest/gtest.h>
#include <pthread.h>

#include "base/log.hpp"
#include "os/thread.hpp"

namespace brisel_mux::os::thread {
namespace {

TEST(NamedThreadTest, KeepsTheFullNameAndGivesTheKernelAShortOne) {
    const std::string full = "keeper handoff watch 12";
    std::string seen_full, seen_kernel;
    auto t = NamedThread::start(full, [&] {
        seen_full = current_name();
        char buf[32] = {};
        ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
        seen_kernel = buf;
    });
    ASSERT_TRUE(t);
    std::thread::id id = t->id();
    t->join();
    EXPECT_EQ(seen_full, full);
    EXPECT_EQ(seen_kernel, "keeper handoff ");
    EXPECT_EQ(name_of(id), std::nullopt);  // gone with the thread
    EXPECT_EQ(current_name(), "");
}

TEST(NamedThreadTest, KernelNamesNeverSplitACharacter) {
    EXPECT_EQ(kernel_name("short"), "short");
    EXPECT_EQ(kernel_name("exactly fifteen"), "exactly fifteen");
    // "é" is two bytes: 14 ASCII bytes then é would end at byte 16.
    EXPECT_EQ(kernel_name("abcdefghijklmn\xc3\xa9z"), "abcdefghijklmn");
}

TEST(NamedThreadTest, AnEscapingExceptionEndsOnlyItsThread) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    auto t = NamedThread::start("pane 3 reader", [] { throw std::runtime_error("bad ring"); });
    ASSERT_TRUE(t);
    t->join();
    EXPECT_TRUE(capture->contains("thread `pane 3 reader` panicked: bad ring"));
}

}  // namespace
}  // namespace brisel_mux::os::thread
