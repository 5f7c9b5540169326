// Waiting for something another thread or process does, with a deadline,
// so a fault fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// How long a test waits for what should happen at once: long enough for a
// loaded machine under the sanitizers, short of the test's own time-out.
inline constexpr std::chrono::seconds PATIENCE{20};

// Asks `done` again every few milliseconds until it holds or `limit` has
// passed; true when it held. `done` runs on the caller's thread.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = PATIENCE);

}  // namespace test_support
