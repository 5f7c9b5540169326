// Checkpoints: when the brain parks a pane's terminal with the keeper, and
// how a compacted pane comes back.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brisel_mux/serve/checkpoint.hpp"
#include "support/brain_e2e.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

std::optional<kp::Park> park_at(FakeKeeper& keeper, uint64_t offset,
                                std::chrono::milliseconds limit = PATIENCE) {
    return keeper.wait_for<kp::Park>([&](const kp::Park& p) { return p.offset == offset; }, limit);
}

TEST(BrainCheckpoints, ALargeBurstParksWithoutWaitingForQuiet) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1);
    const std::string line = std::string(79, 'x') + "\n";
    std::string chunk;
    while (chunk.size() + line.size() <= kp::MAX_CHUNK) chunk += line;
    uint64_t sent = 0;
    while (sent < 2 * 1024 * 1024) {
        ASSERT_TRUE(keeper.output(1, chunk));
        sent += chunk.size();
    }
    // Well inside the quiet period of 5 s that parks a small change.
    auto park = keeper.wait_for<kp::Park>([](const kp::Park& p) { return p.offset > 0; }, 4s);
    ASSERT_TRUE(park) << keeper.text();
    EXPECT_FALSE(park->compact);
    EXPECT_TRUE(checkpoint::decode(park->blob).has_value());
}

TEST(BrainCheckpoints, ASmallChangeParksAfterQuiet) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1);
    ASSERT_TRUE(keeper.output(1, "0123456789"));
    auto park = park_at(keeper, 10);
    ASSERT_TRUE(park) << keeper.text();
    EXPECT_FALSE(park->compact);
    EXPECT_TRUE(checkpoint::decode(park->blob).has_value());
}

TEST(BrainCheckpoints, AnIdlePaneIsCompactedAndComesBackOnNewOutput) {
    FakeKeeper keeper(blank_panes(1));
    start_and_adopt(keeper, 1, {"--compact-after-ms", "200"});
    ASSERT_TRUE(keeper.output(1, "abc"));
    auto park = keeper.wait_for<kp::Park>([](const kp::Park& p) { return p.compact; });
    ASSERT_TRUE(park) << keeper.text();
    EXPECT_EQ(park->offset, 3u);
    EXPECT_TRUE(
        keeper.wait_text("pane 1: compacted at offset 3: checkpoint parked, terminal and "
                         "tape dropped"))
        << keeper.text();
    const size_t fetches_before = keeper.all<kp::Fetch>().size();

    // New output asks for the terminal once, from the compaction's offset,
    // and is applied on the rebuilt terminal.
    ASSERT_TRUE(keeper.output(1, "\x1b[6n"));
    auto reply = keeper.wait_for<kp::Reply>();
    ASSERT_TRUE(reply) << keeper.text();
    EXPECT_EQ(text_of(reply->bytes), "\x1b[1;4R");
    EXPECT_EQ(reply->through, 7u);
    const auto fetches = keeper.all<kp::Fetch>();
    ASSERT_EQ(fetches.size(), fetches_before + 1);
    EXPECT_EQ(fetches.back(), (kp::Fetch{1, 3}));
}

}  // namespace
}  // namespace brisel_mux::serve::testing
