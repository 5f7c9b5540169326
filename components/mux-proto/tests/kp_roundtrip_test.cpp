// Every brain-keeper and hand-off record survives encoding, and every payload
// cut short fails naming a field or reads as the record without its trailing
// fields.
#include <gtest/gtest.h>

#include <set>

#include "kp_samples.hpp"

namespace {

using namespace mux_proto;

TEST(KpRecords, EveryKindRoundTrips) {
    std::set<uint8_t> seen;
    for (const kp::Record& r : samples::kp_records()) {
        SCOPED_TRACE(std::string(r.name()));
        const Bytes payload = r.payload();
        auto back = kp::Record::decode(r.kind(), payload);
        ASSERT_TRUE(back) << back.error();
        ASSERT_TRUE(*back);
        EXPECT_EQ(**back, r);

        const Bytes frame = r.to_frame();
        EXPECT_EQ(frame, encode_frame(0, r.kind(), payload));
        base::SliceSource src(frame);
        auto f = read_frame(src, mw::MAX_PAYLOAD);
        ASSERT_TRUE(f && *f);
        EXPECT_EQ(*kp::Record::from_frame(**f), std::optional<kp::Record>(r));
        seen.insert(r.kind());
    }
    for (const auto& k : kp::KINDS) EXPECT_TRUE(seen.count(k.kind)) << k.name;
}

TEST(KhRecords, EveryKindRoundTrips) {
    std::set<uint8_t> seen;
    for (const kh::Record& r : samples::kh_records()) {
        SCOPED_TRACE(std::string(r.name()));
        const Bytes payload = r.payload();
        auto back = kh::Record::decode(r.kind(), payload);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, r);
        EXPECT_EQ(r.to_frame(), encode_frame(0, r.kind(), payload));
        seen.insert(r.kind());
    }
    for (uint8_t k : {0x01, 0x02, 0x03, 0x04, 0x41, 0x42, 0x43, 0x44, 0x45}) {
        EXPECT_TRUE(seen.count(k)) << int(k);
    }
}

// A prefix either fails with Truncated naming a field, or is the record with
// its trailing fields left off, which then encodes to exactly that prefix.
template <class R, class Decode>
void sweep_prefixes(const R& r, Decode decode) {
    const Bytes payload = r.payload();
    for (size_t n = 0; n < payload.size(); ++n) {
        const Bytes prefix(payload.begin(), payload.begin() + n);
        auto got = decode(r.kind(), prefix);
        if (!got) {
            EXPECT_EQ(got.error().tag(), DecodeError::Tag::Truncated)
                << r.name() << " cut at " << n << ": " << got.error();
            EXPECT_EQ(got.error().kind(), r.kind());
            EXPECT_FALSE(got.error().detail().empty());
        } else {
            Bytes want = prefix;
            // brain_kp reads as 0 when absent but is always written.
            if (r.kind() == kh::BrainLink::KIND) want.insert(want.end(), {0, 0});
            EXPECT_EQ(got->payload(), want) << r.name() << " cut at " << n;
        }
    }
}

TEST(KpRecords, EveryPrefixIsTruncatedOrATrailingFieldLess) {
    for (const kp::Record& r : samples::kp_records()) {
        sweep_prefixes(r, [](uint8_t kind, const Bytes& p) {
            return kp::Record::decode(kind, p).map([](auto o) { return *o; });
        });
    }
}

TEST(KhRecords, EveryPrefixIsTruncatedOrATrailingFieldLess) {
    for (const kh::Record& r : samples::kh_records()) sweep_prefixes(r, kh::Record::decode);
}

TEST(KpRecords, TrailingBytesAreIgnored) {
    for (const kp::Record& r : samples::kp_records()) {
        Bytes payload = r.payload();
        // Records whose last field is trailing would read the extra bytes.
        if (r.get<kp::Commit>() || r.get<kp::Resized>() || r.get<kp::HandoffState>() ||
            r.get<kp::Welcome>() || r.get<kp::Hello>() || r.get<kp::SpawnBrain>() ||
            r.get<kp::Handoff>()) {
            continue;
        }
        payload.insert(payload.end(), {0xEE, 0xEE, 0xEE});
        auto back = kp::Record::decode(r.kind(), payload);
        ASSERT_TRUE(back && *back) << r.name();
        EXPECT_EQ(**back, r) << r.name();
    }
}

TEST(KhRecords, TrailingBytesAreIgnored) {
    for (const kh::Record& r : samples::kh_records()) {
        Bytes payload = r.payload();
        payload.insert(payload.end(), {0xEE, 0xEE, 0xEE});
        auto back = kh::Record::decode(r.kind(), payload);
        ASSERT_TRUE(back) << r.name() << ": " << back.error();
        EXPECT_EQ(*back, r) << r.name();
    }
}

}  // namespace
