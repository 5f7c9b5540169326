#include "detached.hpp"

#include <cstdio>
#include <cstdlib>

#include "os/thread.hpp"

namespace kestrel_terminal::tty::detail {

void fatal(std::string_view message) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

void spawn_detached(std::string name, std::function<void()> body) {
    auto thread = brisel_mux::os::thread::NamedThread::start(std::move(name), std::move(body));
    if (!thread) fatal("thread spawn works");
    thread->detach();
}

}  // namespace kestrel_terminal::tty::detail
