#include "test_support/log.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

TEST(TestSupportLogger, WaitsForALineFromAnotherThreadAndCountsThem) {
    auto logger = std::make_shared<WaitableLogger>();
    base::log::ScopedLogger scoped(logger);
    std::thread writer([] {
        BRISEL_LOG(base::log::Level::Info, "ts", "first {}", 1);
        BRISEL_LOG(base::log::Level::Trace, "ts", "the awaited line");
        BRISEL_LOG(base::log::Level::Error, "ts", "first again");
    });
    EXPECT_TRUE(logger->wait_for("awaited"));
    writer.join();
    EXPECT_EQ(logger->count("first"), 2u);
    EXPECT_EQ(logger->count("missing"), 0u);
    EXPECT_EQ(logger->text(), "ts first 1\nts the awaited line\nts first again\n");
    EXPECT_FALSE(logger->wait_for("missing", 10ms));
}

}  // namespace
}  // namespace test_support
