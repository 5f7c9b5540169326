// Reading a pipe-thread side through a poller until an expected text or the
// end arrives, for the tests that run real threads and processes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "kestrel_terminal/tty/blocking.hpp"
#include "kestrel_terminal/tty/poller.hpp"
#include "test_support/eventually.hpp"

namespace kestrel_terminal::tty::testing {

struct Drained {
    std::string text;
    bool ended = false;
};

// Reads `output` through readable events on `poller` until `text` holds
// `until` (or, with an empty `until`, the output ends), or patience runs out.
inline Drained drain(blocking::PtyOutput& output, const std::shared_ptr<Poller>& poller,
                     std::string_view until = {}, Drained so_far = {}) {
    output.register_interest({poller, PollEvent{1, true, false}, PollMode::Level});
    auto deadline = std::chrono::steady_clock::now() + test_support::PATIENCE;
    uint8_t buf[4096];
    for (;;) {
        if (!until.empty() && so_far.text.find(until) != std::string::npos) break;
        auto n = output.read(buf);
        if (n && *n == 0) {
            so_far.ended = true;
            break;
        }
        if (n) {
            so_far.text.append(reinterpret_cast<const char*>(buf), *n);
            continue;
        }
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        poller->wait(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
    output.deregister();
    return so_far;
}

}  // namespace kestrel_terminal::tty::testing
