#include "test_support/eventually.hpp"

#include <thread>

namespace test_support {

namespace {
// Often enough that a test waits little past the moment its condition
// holds, seldom enough to leave the machine to the code under test.
constexpr auto STEP = std::chrono::milliseconds(5);
}  // namespace

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(STEP);
    }
    return true;
}

}  // namespace test_support
