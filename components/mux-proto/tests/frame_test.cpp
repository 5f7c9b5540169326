#include "mux_proto/frame.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "mux_proto/bytes.hpp"

namespace {

using base::Bytes;
using mux_proto::read_frame;
using mux_proto::read_magic;

// Gives its bytes in chunks of the sizes listed (the last size repeats), and
// counts how many bytes were taken.
class ChunkedSource : public base::ByteSource {
public:
    ChunkedSource(Bytes data, std::vector<size_t> chunks, bool interrupt_first = false)
        : data_(std::move(data)), chunks_(std::move(chunks)), interrupt_(interrupt_first) {}
    base::Result<size_t> read(std::span<uint8_t> buf) override {
        if (interrupt_) {
            interrupt_ = false;
            return base::fail(base::Error(base::ErrorKind::Interrupted, "interrupted"));
        }
        size_t chunk = chunks_.empty() ? buf.size() : chunks_.front();
        if (chunks_.size() > 1) chunks_.erase(chunks_.begin());
        const size_t n = std::min({chunk, buf.size(), data_.size() - pos_});
        std::copy_n(data_.begin() + pos_, n, buf.begin());
        pos_ += n;
        return n;
    }
    size_t taken() const { return pos_; }

private:
    Bytes data_;
    std::vector<size_t> chunks_;
    bool interrupt_;
    size_t pos_ = 0;
};

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(Frame, EncodesTheExample) {
    const Bytes want = {0x07, 0, 0, 0, 0x02, 0x03, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(mux_proto::encode_frame(7, 2, base::as_bytes("abc")), want);
    Bytes batch = {0xEE};
    mux_proto::encode_frame_into(batch, 7, 2, base::as_bytes("abc"));
    EXPECT_EQ(Bytes(batch.begin() + 1, batch.end()), want);
}

TEST(Frame, RoundTripsAcrossSplitReadsAndInterruptions) {
    Bytes big(3 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 + 7);
    Bytes wire = mux_proto::encode_frame(9, 0x41, big);
    mux_proto::encode_frame_into(wire, 1, 0, {});
    ChunkedSource src(wire, {1, 8, 1000, 65537}, /*interrupt_first=*/true);
    auto a = read_frame(src, mux_proto::mw::MAX_PAYLOAD);
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->stream, 9u);
    EXPECT_EQ((*a)->kind, 0x41);
    EXPECT_EQ((*a)->payload, big);
    auto b = read_frame(src, mux_proto::mw::MAX_PAYLOAD);
    ASSERT_TRUE(b && *b);
    EXPECT_TRUE((*b)->payload.empty());
    auto end = read_frame(src, mux_proto::mw::MAX_PAYLOAD);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
}

TEST(Frame, EndsAndLimits) {
    struct Case {
        const char* name;
        Bytes wire;
        size_t limit;
        base::ErrorKind kind;
        std::string message;
    };
    Bytes at_limit = {1, 0, 0, 0, 5, 0x01, 0, 0, 2};  // declares 33554433
    Bytes partial_head = {1, 0, 0, 0, 5};
    Bytes short_payload = mux_proto::encode_frame(1, 5, base::as_bytes("hello"));
    short_payload.pop_back();
    const Case cases[] = {
        {"over the limit", at_limit, mux_proto::mw::MAX_PAYLOAD, base::ErrorKind::InvalidData,
         "a multiplexer frame of 33554433 bytes is over the limit"},
        {"five head bytes", partial_head, 100, base::ErrorKind::EndOfStream,
         "the multiplexer ended mid-frame"},
        {"payload cut", short_payload, 100, base::ErrorKind::EndOfStream,
         "the multiplexer ended mid-frame"},
    };
    for (const auto& c : cases) {
        ChunkedSource src(c.wire, {});
        auto r = read_frame(src, c.limit);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
        if (c.kind == base::ErrorKind::InvalidData) {
            EXPECT_EQ(src.taken(), 9u) << "no payload read";
        }
    }
}

TEST(Frame, ExactlyTheLimitIsAccepted) {
    Bytes payload(1000, 0xAB);
    Bytes wire = mux_proto::encode_frame(3, 4, payload);
    base::SliceSource src(wire);
    auto r = read_frame(src, 1000);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->payload.size(), 1000u);
}

TEST(Frame, ForgedLengthReservesNothingUpFront) {
    // 32 MiB declared, 3 bytes given: the reader fails without having
    // committed 32 MiB of memory (ASan would flag a huge allocation size).
    Bytes wire = {0, 0, 0, 0, 1, 0, 0, 0, 2, 'x', 'y', 'z'};
    base::SliceSource src(wire);
    auto r = read_frame(src, mux_proto::mw::MAX_PAYLOAD);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the multiplexer ended mid-frame");
}

TEST(Magic, ScanLimitAndSlidingWindow) {
    struct Case {
        std::string before;
        bool found;
    };
    const Case cases[] = {
        {std::string(248, 'x'), true},
        {std::string(249, 'x'), false},
        {"BRISEL", true},  // its own first six letters ahead of it
        {"login banner\r\n", true},
    };
    for (const auto& c : cases) {
        Bytes wire = bytes_of(c.before + std::string(mux_proto::MAGIC_KP) + "rest");
        base::SliceSource src(wire);
        auto r = read_magic(src, mux_proto::MAGIC_KP, mux_proto::MAGIC_SCAN_LIMIT_PEER);
        EXPECT_EQ(bool(r), c.found) << c.before.size();
        if (c.found) {
            EXPECT_EQ(base::as_text(src.remaining()), "rest");
        } else {
            EXPECT_EQ(r.error().message(),
                      "the multiplexer printed something else instead of its first line");
        }
    }
}

TEST(Magic, SourceEndingEarly) {
    Bytes wire = bytes_of("BRISELK");
    base::SliceSource src(wire);
    auto r = read_magic(src, mux_proto::MAGIC_KP, 256);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), base::ErrorKind::EndOfStream);
    EXPECT_EQ(r.error().message(), "the multiplexer ended before its first line");
}

}  // namespace
