// Threads the engine starts and lets go of, and the stop for what must not
// fail.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrel_terminal::tty::detail {

// Writes `message` to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

// Starts `body` on a thread called `name` and detaches it; stops the
// program with "thread spawn works" when no thread can be started.
void spawn_detached(std::string name, std::function<void()> body);

}  // namespace kestrel_terminal::tty::detail
