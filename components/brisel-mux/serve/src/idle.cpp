#include "brisel_mux/serve/idle.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"

namespace brisel_mux::serve::idle {

using namespace std::chrono_literals;

std::chrono::nanoseconds check_period(std::chrono::nanoseconds limit) {
    return std::clamp<std::chrono::nanoseconds>(limit / 10, 50ms, 5s);
}

std::string exit_line(std::chrono::nanoseconds limit) {
    return fmt::format(
        "no pane has run and no deck has been connected for {} s: the brain exits idle",
        std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

PassResult IdleWatch::pass(IdleProbe& probe, base::MonoTime now) {
    if (probe.superseded()) return {Verdict::Quit, std::nullopt};
    const bool busy =
        probe.open_clients() != 0 || probe.live_panes() != 0 || probe.any_pane_awake();
    if (busy) {
        idle_since_.reset();
        return {};
    }
    if (!idle_since_) idle_since_ = now;
    if (now - *idle_since_ < limit_) return {};
    const auto settled = probe.settle(SETTLE_LIMIT);
    if (settled && !*settled) {
        idle_since_.reset();
        return {Verdict::Watch, std::string(STAY_UP_LINE)};
    }
    return {Verdict::Exit, exit_line(limit_)};
}

Verdict IdleWatch::run(IdleProbe& probe, base::Clock& clock) {
    probe.wait_committed();
    idle_since_.reset();
    for (;;) {
        clock.sleep_for(period_);
        auto result = pass(probe, clock.now());
        if (result.line) {
            const auto level =
                result.verdict == Verdict::Exit ? base::log::Level::Info : base::log::Level::Warn;
            BRISEL_LOG(level, LOG_TARGET, "{}", *result.line);
        }
        if (result.verdict != Verdict::Watch) return result.verdict;
    }
}

}  // namespace brisel_mux::serve::idle
