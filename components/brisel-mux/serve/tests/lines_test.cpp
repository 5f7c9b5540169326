#include "brisel_mux/serve/lines.hpp"

#include <future>
#include <string>

#include <gtest/gtest.h>

namespace brisel_mux::serve::letters {
namespace {

using base::json::Json;
using namespace std::chrono_literals;

// A JSON string value whose line (quotes and newline included) is `bytes`
// long.
Json line_of(size_t bytes) {
    return Json(std::string(bytes - 3, 'x'));
}

TEST(LineOut, EachLineIsOneCompactValueAndTheWriterTakesThemTogether) {
    LineOut out;
    out.send(Json{{"method", "peer.signal"}, {"params", {{"to", "a\nb"}}}});
    out.send(Json::array({1, 2}));
    EXPECT_EQ(out.next(), "{\"method\":\"peer.signal\",\"params\":{\"to\":\"a\\nb\"}}\n[1,2]\n");
    out.send(Json(7));
    EXPECT_EQ(out.next(), "7\n");
}

TEST(LineOut, LinesQueuedBeforeCloseAreStillDeliveredThenTheEnd) {
    LineOut out;
    out.send(Json("kept"));
    out.close();
    EXPECT_TRUE(out.is_closed());
    out.send(Json("dropped"));
    EXPECT_EQ(out.next(), "\"kept\"\n");
    EXPECT_EQ(out.next(), std::nullopt);
}

TEST(LineOut, TheWriterWaitsForALineOrTheClose) {
    LineOut out;
    auto first = std::async(std::launch::async, [&] { return out.next(); });
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    out.send(Json(true));
    EXPECT_EQ(first.get(), "true\n");

    auto last = std::async(std::launch::async, [&] { return out.next(); });
    out.close();
    EXPECT_EQ(last.get(), std::nullopt);
}

TEST(LineOut, ExactlyTheLimitStaysOpenOneMoreByteDropsTheQueueAndCloses) {
    LineOut out;
    out.send(line_of(LineOut::LIMIT - 2));
    out.send(Json(1));  // "1\n": the limit exactly
    EXPECT_FALSE(out.is_closed());
    auto all = out.next();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), LineOut::LIMIT);

    // Taking resets the count: the limit holds for what waits.
    out.send(line_of(LineOut::LIMIT));
    EXPECT_FALSE(out.is_closed());
    out.send(Json(1));  // one line past the limit: nobody called close
    EXPECT_TRUE(out.is_closed());
    EXPECT_EQ(out.next(), std::nullopt);  // nothing of the dropped queue is written
    out.send(Json(2));
    EXPECT_EQ(out.next(), std::nullopt);
}

TEST(LineOut, ASingleLineOverTheLimitClosesAtOnce) {
    LineOut out;
    out.send(line_of(LineOut::LIMIT + 1));
    EXPECT_TRUE(out.is_closed());
    EXPECT_EQ(out.next(), std::nullopt);
}

}  // namespace
}  // namespace brisel_mux::serve::letters
