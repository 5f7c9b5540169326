// The whole engine gives the same grid and the same events whether a stream
// arrives in one piece or split anywhere, down to single bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "harness.hpp"
#include "test_support/files.hpp"

namespace kestrel_terminal::test {
namespace {

namespace fs = std::filesystem;

// Streams that exercise what splits could break: sequences cut inside their
// parameters, OSC strings, UTF-8 characters, wide characters at the edge.
const std::string EDGE_STREAMS[] = {
    "\x1b[2;3r\x1b[?6h\x1b[5;5Hx\x1b[?6l\x1b[r\x1b[?1049habc\x1b[2J\x1b[?1049l",
    "\x1b]2;title\x07\x1b[22t\x1b]0;other\x1b\\\x1b[23t\x1b]4;3;?\x07\x1b]52;c;aGk=\x07",
    "漢字かな😀e\u0301\x1b[31;1m漢\x1b[0m\t\t\x1b[3g\tend\x1b[6n\x1b[>c\x1b[?2004$p",
    "\x1b[?7lno wrapping here, the last column keeps being overwritten\x1b[?7h"
    "\x1b(0lqqk\x1b(B\x1b[4hinserted\x1b[4l",
    "abc\x1b[2b\x1b[4h\x1b[1;2HXY\x1b[4l\x1b[@\x1b[2P\x1b[3X\x1b[L\x1b[M\x1bM\x1b"
    "D\x1b"
    "E",
};

void expect_same_under_splits(const std::string& input, const std::string& label) {
    Screen whole(40, 8);
    whole.feed(input);
    const std::string expected = dump(whole.term);
    const auto expected_events = whole.event_names();

    std::mt19937 rng(12345);
    for (int round = 0; round < 4; ++round) {
        Screen split(40, 8);
        std::size_t max_piece = round == 0 ? 1 : std::size_t(1) << (round * 3);
        for (std::size_t at = 0; at < input.size();) {
            std::size_t n = std::uniform_int_distribution<std::size_t>(1, max_piece)(rng);
            n = std::min(n, input.size() - at);
            split.feed(std::string_view(input).substr(at, n));
            at += n;
        }
        ASSERT_EQ(dump(split.term), expected) << label << " round " << round;
        ASSERT_EQ(split.event_names(), expected_events) << label << " round " << round;
    }
}

TEST(TermChunks, EdgeStreams) {
    for (const auto& stream : EDGE_STREAMS) expect_same_under_splits(stream, "edge stream");
}

TEST(TermChunks, Corpus) {
    auto files = corpus_files();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        expect_same_under_splits(test_support::read_file(file), file.filename().string());
    }
}

}  // namespace
}  // namespace kestrel_terminal::test
