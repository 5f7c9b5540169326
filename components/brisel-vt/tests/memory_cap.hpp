// Running a piece of a test under a memory cap, so that code which would
// ask for far too much memory fails the test instead of exhausting the
// machine.
#pragma once

#include <cstddef>
#include <functional>

namespace brisel_vt::test {

// Whether `body` runs to its end in a child process whose address space
// may grow by at most `budget` bytes. An allocation past the cap ends the
// child, which is waited for before this returns.
bool completes_within(std::size_t budget, const std::function<void()>& body);

}  // namespace brisel_vt::test
