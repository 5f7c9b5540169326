// Barrier structures inside their records: digests, one-element lists,
// section bodies cut short, journal event kinds, and the claim comparison.
#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "kp_samples.hpp"

namespace {

using namespace mux_proto;
using kp::barrier::Digest;
using samples::Build;

DecodeError decode_error(uint8_t kind, const Bytes& payload) {
    return samples::decode_error<kp::Record>(kind, payload);
}

Build key_bytes() {
    return Build().u64(1).u64(2).u64(3).u64(4).u32(32).zeros(32);
}

// A Prepare whose checkpoint section holds `body`.
Bytes prepare_with(const Bytes& body) {
    return key_bytes().u32(1).u32(uint32_t(body.size())).raw(body).u8(0).b;
}

// The payload of `r` after its first `skip` bytes.
Bytes tail_of(const kp::Record& r, size_t skip) {
    const Bytes p = r.payload();
    return Bytes(p.begin() + skip, p.end());
}

TEST(BarrierDigest, LengthAndTruncation) {
    const auto key_with = [](const Build& digest) {
        return Build().u64(1).u64(2).u64(3).u64(4).raw(digest.b).b;
    };
    EXPECT_EQ(decode_error(0x15, key_with(Build().u32(31).zeros(31))),
              DecodeError::bad_value(0x15, 31, "digest length"));
    EXPECT_EQ(decode_error(0x15, key_with(Build().u32(33).zeros(33))),
              DecodeError::bad_value(0x15, 33, "digest length"));
    EXPECT_EQ(decode_error(0x15, key_with(Build().u32(32).zeros(10))),
              DecodeError::truncated(0x15, "digest"));
    EXPECT_EQ(decode_error(0x15, key_with(Build().u16(32))),
              DecodeError::truncated(0x15, "digest"));
    EXPECT_EQ(decode_error(0x15, Build().u64(1).u64(2).u64(3).u32(4).b),
              DecodeError::truncated(0x15, "checkpoint id"));
}

TEST(BarrierDigest, Helpers) {
    const Digest abc = kp::barrier::digest_of(samples::bytes_of("abc"));
    EXPECT_EQ(base::to_hex(abc),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(kp::barrier::digest_matches(samples::bytes_of("abc"), abc));
    EXPECT_FALSE(kp::barrier::digest_matches(samples::bytes_of("abd"), abc));

    const auto p = samples::preparation();
    EXPECT_EQ(p.digest, kp::barrier::digest_of(p.blob));
    EXPECT_TRUE(kp::barrier::is_checkpoint_blob(p.blob));
    EXPECT_FALSE(kp::barrier::is_checkpoint_blob(samples::bytes_of("MUX")));
    EXPECT_TRUE(kp::barrier::within_wire_budget(32505856));
    EXPECT_FALSE(kp::barrier::within_wire_budget(32505857));
}

TEST(BarrierPreparation, CountsAndSections) {
    EXPECT_EQ(decode_error(0x14, key_bytes().u32(0).u8(0).b),
              DecodeError::bad_value(0x14, 0, "checkpoint count"));
    EXPECT_EQ(decode_error(0x14, key_bytes().u32(1).u32(1000).zeros(10).b),
              DecodeError::truncated(0x14, "checkpoint"));
    EXPECT_EQ(decode_error(0x14, key_bytes().b), DecodeError::truncated(0x14, "checkpoint"));
    EXPECT_EQ(decode_error(0x14, key_bytes().u32(0xFFFFFFFF).b),
              DecodeError::truncated(0x14, "checkpoint"));
    // A whole checkpoint but no compact byte.
    Bytes no_compact = prepare_with(Build().zeros(24).u32(32).zeros(40).blob("x").b);
    no_compact.pop_back();
    EXPECT_EQ(decode_error(0x14, no_compact), DecodeError::truncated(0x14, "compact"));
}

TEST(BarrierPreparation, BodyCutShortNamesTheField) {
    const Bytes digest = Build().u32(32).zeros(32).b;
    const std::pair<Bytes, const char*> cases[] = {
        {Build().zeros(7).b, "checkpoint id"},
        {Build().zeros(15).b, "checkpoint event_seq"},
        {Build().zeros(23).b, "checkpoint offset"},
        {Build().zeros(24).b, "digest"},
        {Build().zeros(24).raw(digest).zeros(1).b, "checkpoint cols"},
        {Build().zeros(24).raw(digest).zeros(3).b, "checkpoint rows"},
        {Build().zeros(24).raw(digest).zeros(5).b, "checkpoint cell_width"},
        {Build().zeros(24).raw(digest).zeros(7).b, "checkpoint cell_height"},
        {Build().zeros(24).raw(digest).zeros(8).b, "checkpoint blob"},
    };
    for (const auto& [body, field] : cases) {
        EXPECT_EQ(decode_error(0x14, prepare_with(body)), DecodeError::truncated(0x14, field))
            << body.size();
    }
}

TEST(BarrierClaims, ExitedFlagAndClaimCount) {
    Bytes ready = kp::Record(kp::Ready{1, {samples::claim(false)}}).payload();
    ready.back() = 2;  // the exited flag is the claim's last byte
    EXPECT_EQ(decode_error(0x13, ready), DecodeError::bad_value(0x13, 2, "exited"));

    // A transcript whose claim list holds two claims.
    const Bytes claim_section = tail_of(kp::Ready{1, {samples::claim(false)}}, 12);
    const Bytes body = Build().u32(2).raw(claim_section).raw(claim_section).u32(0).b;
    const Bytes fence = Build().u64(1).u32(1).u32(uint32_t(body.size())).raw(body).b;
    EXPECT_EQ(decode_error(0x12, fence), DecodeError::bad_value(0x12, 2, "source claim count"));
}

TEST(BarrierClaims, SyncExpiredSections) {
    const Bytes one_claim = tail_of(kp::Ready{1, {samples::claim(false)}}, 8);
    const auto fence = [&](const Bytes& expiry) {
        const Bytes body = Build().raw(one_claim).u32(1).u32(uint32_t(expiry.size())).raw(expiry).b;
        return Build().u64(1).u32(1).u32(uint32_t(body.size())).raw(body).b;
    };
    EXPECT_EQ(decode_error(0x12, fence(Build().u64(3).u32(0).b)),
              DecodeError::truncated(0x12, "offset"));
    auto longer = kp::Record::decode(0x12, fence(Build().u64(3).u64(40).u32(0xdead).b));
    ASSERT_TRUE(longer && *longer);
    const auto& t = (*longer)->get<kp::SourceFence>()->transcripts.at(0);
    EXPECT_EQ(t.sync_expired, (std::vector<kp::barrier::SyncExpired>{{3, 40}}));
    EXPECT_EQ(t.claim, samples::claim(false));
}

TEST(BarrierEvents, KindsAndBodies) {
    const auto event = [](const Bytes& body, uint32_t count = 1) {
        Build b = Build().u64(1).u64(7).u64(3).u64(9).u32(count);
        for (uint32_t i = 0; i < count; ++i) b.u32(uint32_t(body.size())).raw(body);
        return b.b;
    };
    using E = DecodeError;
    const std::pair<Bytes, DecodeError> cases[] = {
        {event(Build().u8(5).b), E::bad_value(0x50, 5, "event kind")},
        {event({}), E::truncated(0x50, "event kind")},
        {event(Build().u8(1).zeros(16).b), E::truncated(0x50, "flags")},
        {event(Build().u8(2).zeros(12).b), E::truncated(0x50, "cols")},
        {event(Build().u8(3).zeros(12).b), E::truncated(0x50, "how")},
        {event(Build().u8(4).zeros(10).b), E::truncated(0x50, "height")},
        {event(Build().u8(4).zeros(12).b, 2), E::bad_value(0x50, 2, "event count")},
        {event({}, 0), E::bad_value(0x50, 0, "event count")},
    };
    for (const auto& [payload, error] : cases) EXPECT_EQ(decode_error(0x50, payload), error);

    auto pixels = kp::Record::decode(0x50, event(Build().u8(4).u64(5).u16(10).u16(20).b));
    ASSERT_TRUE(pixels && *pixels);
    const auto& ev = (*pixels)->get<kp::BarrierEvent>()->event;
    EXPECT_EQ(ev.kind(), kp::JournalEvent::CELL_PIXELS);
    EXPECT_EQ(std::get<kp::barrier::CellPixelsEvent>(ev.value),
              (kp::barrier::CellPixelsEvent{5, 10, 20}));
}

TEST(BarrierCut, InnerSectionCoversTheCheckpoint) {
    const kp::CutPane cut = samples::cut();
    const Bytes p = kp::Record(kp::BarrierCut{11, {cut}}).payload();
    mux_proto::Reader r(0x4f, p);
    EXPECT_EQ(*r.u64("attempt"), 11u);
    EXPECT_EQ(*r.u32("count"), 1u);
    EXPECT_EQ(*r.u32("section"), p.size() - 16);
    r.take(16, "pane, incarnation").value();
    EXPECT_EQ(*r.u32("checkpoint count"), 1u);
    // id, event_seq, offset, digest blob, four sizes, blob.
    EXPECT_EQ(*r.u32("checkpoint section"), 24 + 36 + 8 + 4 + cut.checkpoint.blob.size());

    const Bytes checkpoint_section =
        tail_of(kp::Prepare{samples::key(), cut.checkpoint, false}, 4 * 8 + 36 + 4);
    Bytes body = Build().u64(7).u64(3).u32(2).b;
    Bytes one(checkpoint_section.begin(), checkpoint_section.end() - 1);  // without compact
    body.insert(body.end(), one.begin(), one.end());
    body.insert(body.end(), one.begin(), one.end());
    body = Build().raw(body).zeros(8 * 3 + 8 + 1).b;
    const Bytes two = Build().u64(11).u32(1).u32(uint32_t(body.size())).raw(body).b;
    EXPECT_EQ(decode_error(0x4f, two).message(),
              "a record of kind 0x4f has 2 for its checkpoint count, which means nothing here");
}

TEST(BarrierRules, ClaimAgainstCut) {
    kp::CutPane cut = samples::cut();
    cut.checkpoint.digest = samples::digest_n(0);
    const kp::ReadyClaim agree{7,  3, 99, samples::digest_n(0), 40, 5000, 4800, 4700, 80,
                               24, 9, 18, std::nullopt};
    std::string digest0 = "[0", digest1 = "[1";
    for (int i = 1; i < 32; ++i) digest0 += ", " + std::to_string(i);
    for (int i = 2; i < 33; ++i) digest1 += ", " + std::to_string(i);

    struct Case {
        void (*change)(kp::ReadyClaim&);
        std::optional<std::string> words;
    };
    const Case cases[] = {
        {[](kp::ReadyClaim&) {}, std::nullopt},
        {[](kp::ReadyClaim& c) { c.pane = 8; }, "pane 7: pane cut=7 claim=8"},
        {[](kp::ReadyClaim& c) { c.incarnation = 4; }, "pane 7: incarnation cut=3 claim=4"},
        {[](kp::ReadyClaim& c) { c.checkpoint_id = 1; }, "pane 7: checkpoint_id cut=99 claim=1"},
        {[](kp::ReadyClaim& c) { c.checkpoint_digest = samples::digest_n(1); },
         "pane 7: checkpoint_digest cut=" + digest0 + "] claim=" + digest1 + "]"},
        {[](kp::ReadyClaim& c) { c.applied_event_seq = 39; },
         "pane 7: applied_event_seq cut=40 claim=39"},
        {[](kp::ReadyClaim& c) { c.cell_height = 17; }, "pane 7: cell_height cut=18 claim=17"},
        {[](kp::ReadyClaim& c) {
             c.exited = kp::ExitStatus{1, 0};
         },
         "pane 7: exited cut=None claim=Some(ExitStatus { code: 1, how: 0 })"},
        {[](kp::ReadyClaim& c) { c.answered_through = 4000; },
         "pane 7: answered_through cut=4700 claim=4000"},
        {[](kp::ReadyClaim& c) { c.settled_through = 4600; },
         "pane 7: settled_through claim=4600 below answered_through cut=4700"},
        {[](kp::ReadyClaim& c) { c.settled_through = 5001; },
         "pane 7: settled_through claim=5001 above out_end cut=5000"},
        {[](kp::ReadyClaim& c) {
             c.out_end = 1;
             c.cols = 1;
         },
         "pane 7: out_end cut=5000 claim=1"},
    };
    for (const auto& c : cases) {
        kp::ReadyClaim claim = agree;
        c.change(claim);
        EXPECT_EQ(kp::barrier::claim_mismatch(cut, claim), c.words);
    }

    cut.answered_through = 0;
    kp::ReadyClaim early = agree;
    early.answered_through = 0;
    early.settled_through = 4095;
    EXPECT_EQ(kp::barrier::claim_mismatch(cut, early),
              "pane 7: settled_through claim=4095 below checkpoint offset cut=4096");
}

}  // namespace
