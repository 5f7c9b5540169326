#include "test_support/eventually.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

TEST(TestSupportEventually, HoldsOnceAnotherThreadMakesItTrue) {
    std::atomic<bool> flag{false};
    int asked = 0;
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        flag = true;
    });
    EXPECT_TRUE(eventually([&] {
        ++asked;
        return flag.load();
    }));
    other.join();
    EXPECT_GT(asked, 1);
}

TEST(TestSupportEventually, GivesUpAtItsLimit) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(eventually([] { return false; }, 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace test_support
