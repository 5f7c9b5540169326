// What the brain's end-to-end tests share: a brain started under a fake
// keeper with panes whose terminals it has rebuilt, and small readers of
// the records it sends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_keeper.hpp"

namespace brisel_mux::serve::testing {

inline std::string text_of(const base::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline base::Bytes bytes_of(std::string_view text) {
    return base::Bytes(text.begin(), text.end());
}

// A Script whose Welcome offers running panes 1..count, each an 80x24
// terminal parked blank at offset 0 with an empty ring.
inline Script blank_panes(int count) {
    Script script;
    for (int i = 1; i <= count; ++i) {
        script.welcome.panes.push_back(pane_record(i, 0));
        script.panes[i] = PaneStore{0, checkpoint_of(""), 0, {}};
    }
    return script;
}

// Waits for the log line of pane `pane`'s rebuild.
inline bool rebuilt(const FakeKeeper& keeper, uint64_t pane) {
    return keeper.wait_text(fmt::format("pane {}: terminal rebuilt at offset", pane));
}

// Starts the brain and waits until panes 1..`panes` have their terminals
// rebuilt, so what the test sends next is live output.
inline void start_and_adopt(FakeKeeper& keeper, int panes, std::vector<std::string> args = {}) {
    ASSERT_TRUE(keeper.start_brain(std::move(args)));
    ASSERT_TRUE(keeper.wait_attached()) << keeper.text();
    for (int i = 1; i <= panes; ++i) ASSERT_TRUE(rebuilt(keeper, i)) << keeper.text();
}

// The Reply records the brain sent for `pane`.
inline std::vector<kp::Reply> replies(const FakeKeeper& keeper, uint64_t pane) {
    std::vector<kp::Reply> out;
    for (const auto& r : keeper.all<kp::Reply>()) {
        if (r.pane == pane) out.push_back(r);
    }
    return out;
}

// Waits until the brain has told the keeper that it dealt with pane
// `pane`'s output through `through`: a Processed, or a Reply, which moves
// the keeper's mark as far and makes a Processed for the same offset
// needless.
inline bool processed(FakeKeeper& keeper, uint64_t pane, uint64_t through) {
    return keeper.wait_until([&](const Records& records) {
        for (const auto& r : records) {
            const auto* p = r.get<kp::Processed>();
            const auto* reply = r.get<kp::Reply>();
            if (p && p->pane == pane && p->through >= through) return true;
            if (reply && reply->pane == pane && reply->through >= through) return true;
        }
        return false;
    });
}

}  // namespace brisel_mux::serve::testing
