// Synchronized updates: held back by a processor with a clock, never by one
// without.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "recording_handler.hpp"
#include "vetch/processor.hpp"

namespace vetch::ansi {
namespace {

using testing::RecordingHandler;
using namespace std::chrono_literals;

constexpr std::string_view START = "\x1b[?2026h";
constexpr std::string_view END = "\x1b[?2026l";
const std::string SET = "set_private_mode(Named(SyncUpdate))";
const std::string UNSET = "unset_private_mode(Named(SyncUpdate))";

class Sync : public ::testing::Test {
protected:
    base::ManualClock clock;
    Processor processor{clock};
    RecordingHandler handler;

    void feed(std::string_view bytes) { processor.advance(handler, bytes); }
};

TEST_F(Sync, HeldUntilTheEndSequence) {
    feed(START);
    EXPECT_EQ(handler.joined(), SET);
    EXPECT_EQ(processor.sync_timeout(), clock.now() + 150ms);
    feed("abc");
    EXPECT_EQ(handler.calls.size(), 1u);
    feed(std::string(END) + "d");
    EXPECT_EQ(handler.joined(),
              SET + " | input(a) | input(b) | input(c) | " + UNSET + " | " + UNSET + " | input(d)");
    EXPECT_EQ(processor.sync_timeout(), std::nullopt);
    // Later bytes go straight through again.
    feed("e");
    EXPECT_EQ(handler.calls.back(), "input(e)");
}

TEST_F(Sync, EndSplitBetweenPieces) {
    feed(std::string(START) + "x");
    feed("\x1b[?20");
    feed("26l");
    EXPECT_EQ(handler.joined(), SET + " | input(x) | " + UNSET + " | " + UNSET);
}

// The bytes after an end are parsed as if they came in a later piece, so an
// update that starts there is held too.
TEST_F(Sync, UpdateStartingAfterAnEndInTheSamePieceIsHeld) {
    feed(START);
    feed("a" + std::string(END) + "b" + std::string(START) + "c");
    EXPECT_EQ(handler.joined(),
              SET + " | input(a) | " + UNSET + " | " + UNSET + " | input(b) | " + SET);
    EXPECT_TRUE(processor.sync_timeout());
    processor.end_sync(handler);
    EXPECT_EQ(handler.calls.back(), UNSET);
    EXPECT_EQ(handler.calls[handler.calls.size() - 2], "input(c)");
}

TEST_F(Sync, OwnerEndsTheUpdateAtItsDeadline) {
    feed(START);
    feed("abc");
    clock.advance(150ms);
    ASSERT_TRUE(processor.sync_timeout());
    EXPECT_LE(*processor.sync_timeout(), clock.now());
    processor.end_sync(handler);
    EXPECT_EQ(handler.joined(), SET + " | input(a) | input(b) | input(c) | " + UNSET);
    EXPECT_EQ(processor.sync_timeout(), std::nullopt);
    // With nothing open, ending does nothing.
    processor.end_sync(handler);
    EXPECT_EQ(handler.calls.size(), 5u);
}

TEST_F(Sync, AnotherStartMovesTheDeadline) {
    feed(START);
    clock.advance(100ms);
    feed(std::string("a") + std::string(START));
    EXPECT_EQ(processor.sync_timeout(), clock.now() + 150ms);
}

TEST_F(Sync, StartThenEndInOnePieceKeepsTheLaterUpdateHeld) {
    feed(START);
    feed(std::string("a") + std::string(START) + "b" + std::string(END));
    EXPECT_EQ(handler.joined(), SET + " | input(a)");
    ASSERT_TRUE(processor.sync_timeout());
    processor.end_sync(handler);
    EXPECT_EQ(handler.joined(),
              SET + " | input(a) | " + SET + " | input(b) | " + UNSET + " | " + UNSET);
}

TEST(SyncLimit, OverlongUpdateEndsAtOnce) {
    // Counts printed characters instead of recording each one.
    struct Counting : RecordingHandler {
        std::size_t inputs = 0;
        void input(char32_t) override { ++inputs; }
    };
    base::ManualClock clock;
    Processor processor(clock);
    Counting handler;
    processor.advance(handler, START);
    processor.advance(handler, std::string(SYNC_BUFFER_LIMIT - 2, 'a'));
    EXPECT_EQ(handler.inputs, 0u);
    EXPECT_LE(processor.state().sync_state.buffer.capacity(), SYNC_BUFFER_MAX_CAPACITY);
    processor.advance(handler, "xyz");
    EXPECT_EQ(handler.inputs, SYNC_BUFFER_LIMIT - 2 + 3);
    EXPECT_EQ(handler.joined(), SET + " | " + UNSET);
    EXPECT_EQ(processor.sync_timeout(), std::nullopt);
}

TEST_F(Sync, BufferGrowsFromFourKilobytes) {
    feed(START);
    feed("a");
    EXPECT_EQ(processor.state().sync_state.buffer.capacity(), SYNC_BUFFER_MIN_CAPACITY);
    feed(std::string(5000, 'b'));
    EXPECT_EQ(processor.state().sync_state.buffer.capacity(), 2 * SYNC_BUFFER_MIN_CAPACITY);
}

// Without a clock a start only ends the parsing pass; nothing waits.
TEST(SyncBrain, NothingIsHeld) {
    Processor processor;
    RecordingHandler handler;
    processor.advance(handler, std::string(START) + "abc");
    EXPECT_EQ(handler.joined(), SET + " | input(a) | input(b) | input(c)");
    EXPECT_EQ(processor.sync_timeout(), std::nullopt);
    processor.advance(handler, "\x1b[?2026;25h\x1b[?2026l");
    EXPECT_EQ(handler.calls.size(), 7u);
}

}  // namespace
}  // namespace vetch::ansi
