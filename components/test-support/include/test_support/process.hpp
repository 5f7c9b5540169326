// Processes in tests: the test program itself, a body run in a forked
// child, and processes watched and ended by pid (through a pidfd, so this
// works for processes that are not children of the test as well).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "test_support/eventually.hpp"

namespace test_support {

// The file this test program runs from.
std::filesystem::path this_binary();

// Runs `body` in a forked child of this process and waits for it; the
// child's exit code is what `body` returns. None when the child could not
// be made or did not exit by itself (a signal ended it). The child is a copy
// of a threaded process: `body` keeps to async-signal-safe calls, and never
// returns into the test.
std::optional<int> run_in_child(const std::function<int()>& body);

// Whether process `pid` still runs. One that has ended counts as gone even
// before its parent reaps it.
bool running(pid_t pid);

// Waits up to `limit` for process `pid` to end, on a pidfd rather than by
// polling; true once it has ended or when there is no such process.
bool wait_gone(pid_t pid, std::chrono::milliseconds limit = PATIENCE);

// Kills process `pid` (when set) at the end of the scope and waits for it to
// go: for a process a test made that is no child of the test.
struct EndsByPid {
    pid_t pid = 0;
    EndsByPid() = default;
    explicit EndsByPid(pid_t p) : pid(p) {}
    ~EndsByPid();
    EndsByPid(const EndsByPid&) = delete;
    EndsByPid& operator=(const EndsByPid&) = delete;
};

}  // namespace test_support
