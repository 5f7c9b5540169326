// However a stream is cut into chunks, down to single bytes, the handler
// sees the same calls as when it arrives whole. The corpus is real-looking
// program output: a shell session with shell-integration marks, a
// full-screen editor redraw, coloured logs, CJK and emoji.
#include <gtest/gtest.h>

#include <random>

#include "base/clock.hpp"
#include "recording_handler.hpp"
#include "test_support/files.hpp"
#include "vetch/processor.hpp"

namespace vetch::ansi {
namespace {

using testing::RecordingHandler;

std::string read_file(const std::string& name) {
    return test_support::read_file(std::string(BRISEL_TEST_DATA_DIR) + "/" + name);
}

// Feeds `bytes` cut at the given offsets (sorted, inside the stream).
std::vector<std::string> feed(std::string_view bytes, const std::vector<std::size_t>& cuts,
                              const base::Clock* clock) {
    Processor processor = clock ? Processor(*clock) : Processor();
    RecordingHandler handler;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        processor.advance(handler, bytes.substr(at, cut - at));
        at = cut;
    }
    processor.advance(handler, bytes.substr(at));
    processor.end_sync(handler);
    return handler.calls;
}

class ChunkInvariance : public ::testing::TestWithParam<std::string> {};

TEST_P(ChunkInvariance, SameCallsHoweverCut) {
    const std::string bytes = read_file(GetParam());
    ASSERT_FALSE(bytes.empty());
    base::ManualClock clock;
    for (const base::Clock* c :
         {static_cast<const base::Clock*>(nullptr), static_cast<const base::Clock*>(&clock)}) {
        const auto whole = feed(bytes, {}, c);
        ASSERT_GT(whole.size(), 10u);

        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < bytes.size(); ++i) every.push_back(i);
        EXPECT_EQ(feed(bytes, every, c), whole) << "single bytes";

        std::mt19937 rng(1234);
        for (int round = 0; round < 50; ++round) {
            std::vector<std::size_t> cuts;
            std::uniform_int_distribution<std::size_t> pick(1, bytes.size() - 1);
            const int n = std::uniform_int_distribution<int>(1, 40)(rng);
            for (int i = 0; i < n; ++i) cuts.push_back(pick(rng));
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            ASSERT_EQ(feed(bytes, cuts, c), whole) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ChunkInvariance,
                         ::testing::Values("shell_session.vt", "editor_redraw.vt",
                                           "coloured_logs.vt", "cjk_emoji.vt"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace vetch::ansi
