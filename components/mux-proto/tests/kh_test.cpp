// The hand-off codec against the protocol's own examples.
#include <gtest/gtest.h>

#include "kp_samples.hpp"

namespace {

using namespace mux_proto;
using samples::Build;

DecodeError decode_error(uint8_t kind, const Bytes& payload) {
    return samples::decode_error<kh::Record>(kind, payload);
}

kh::Record decode_ok(uint8_t kind, const Bytes& payload) {
    auto r = kh::Record::decode(kind, payload);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : kh::Record(kh::Ready{});
}

// The payload of a Pane up to, not including, its bounds count.
Bytes pane_before_bounds(const kh::Pane& p) {
    const Bytes full = kh::Record(p).payload();
    const size_t after = 4 + 8 * p.bounds.size() + 8 + 4 + p.checkpoint.size() + 7 * 8;
    return Bytes(full.begin(), full.end() - after);
}

TEST(KhGolden, Frames) {
    EXPECT_EQ(kh::Record(kh::Ready{}).to_frame(), (Bytes{0, 0, 0, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(kh::Record(kh::Taken{3}).to_frame(), (Bytes{0, 0, 0, 0, 2, 4, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(decode_ok(0x04, Bytes(5, 9)), kh::Record(kh::Ready{}));
}

TEST(KhKinds, NoUnknownKindIsSkipped) {
    for (uint8_t k : {0x00, 0x05, 0x40, 0x46, 0x80, 0xFF}) {
        EXPECT_EQ(decode_error(k, {}), DecodeError::unknown_kind(k));
    }
    EXPECT_EQ(decode_error(0x05, {}).message(),
              "a record of kind 0x05, which this side does not know and cannot read past");
    EXPECT_EQ(kh::kind_name(0x42), "Pane");
    EXPECT_EQ(kh::direction(0x01), kh::Direction::ToOldKeeper);
    EXPECT_EQ(kh::direction(0x43), kh::Direction::ToSuccessor);
    EXPECT_EQ(kh::direction(0x45), kh::Direction::Neither);
}

TEST(KhDecodeErrors, NameTheField) {
    using E = DecodeError;
    const Bytes manifest_head = Build().u16(1).blob("tok").blob("boot").blob("inst").zeros(28).b;
    const Bytes pane = kh::Record(samples::kh_pane(5)).payload();
    Bytes pane_exited_2(pane.begin(), pane.begin() + 24 + 18 + 12 + 13);
    pane_exited_2.push_back(2);
    const struct {
        const char* what;
        uint8_t kind;
        Bytes payload;
        DecodeError error;
    } cases[] = {
        {"empty hello", 0x01, {}, E::truncated(1, "nonce")},
        {"hello version not text", 0x01, Build().blob("n").u32(1).blob(Bytes{0xFF}).b,
         E::not_utf8(1, "keeper_version")},
        {"hello without console sha", 0x01,
         Build().blob("n").u32(1).blob("v").u16(1).u16(1).u8(1).b, E::truncated(1, "console sha")},
        {"taken of 3 bytes", 0x02, {3, 0, 0}, E::truncated(2, "panes")},
        {"failed words", 0x03, {}, E::truncated(3, "words")},
        {"manifest brain 7", 0x41, Build().raw(manifest_head).u8(7).b,
         E::bad_value(0x41, 7, "brain")},
        {"manifest brain missing", 0x41, manifest_head, E::truncated(0x41, "brain")},
        {"manifest program", 0x41, Build().raw(manifest_head).u8(1).blob(Bytes{0xC0}).b,
         E::not_utf8(0x41, "program")},
        {"manifest args", 0x41, Build().raw(manifest_head).u8(1).blob("p").u32(2).blob("a").b,
         E::truncated(0x41, "args")},
        {"manifest panes", 0x41, Build().raw(manifest_head).u8(0).u16(0).b,
         E::truncated(0x41, "panes")},
        {"pane exited 2", 0x42, pane_exited_2, E::bad_value(0x42, 2, "exited")},
        {"pane bounds forged", 0x42,
         Build().raw(pane_before_bounds(samples::kh_pane(5))).u32(1000000).u64(1).u64(2).b,
         E::truncated(0x42, "bound")},
        {"pane bounds count", 0x42, Build().raw(pane_before_bounds(samples::kh_pane(5))).u16(0).b,
         E::truncated(0x42, "bounds")},
        {"pane job", 0x42, Bytes(pane.begin(), pane.end() - 1), E::truncated(0x42, "job")},
        {"commit held", 0x43, {1, 0, 0, 0}, E::truncated(0x43, "held")},
        {"refused words", 0x44, Build().blob(Bytes{0xED, 0xA0, 0x80}).b,
         E::not_utf8(0x44, "words")},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.kind, c.payload), c.error) << c.what;
    EXPECT_EQ(decode_error(0x01, {}).message(), "a record of kind 0x01 ended before its nonce");
    EXPECT_EQ(decode_error(0x42, pane_exited_2).message(),
              "a record of kind 0x42 has 2 for its exited, which means nothing here");
    EXPECT_EQ(decode_error(0x41, Build().raw(manifest_head).u8(7).b).message(),
              "a record of kind 0x41 has 7 for its brain, which means nothing here");
}

TEST(KhFields, BrainLinkTrailingVersion) {
    const Bytes head = Build().u32(77).u64(3).blob("/s").b;
    EXPECT_EQ(decode_ok(0x45, head).get<kh::BrainLink>()->brain_kp, 0);
    EXPECT_EQ(decode_error(0x45, Build().raw(head).u8(5).b),
              DecodeError::truncated(0x45, "brain_kp"));
    EXPECT_EQ(decode_ok(0x45, Build().raw(head).u16(5).b).get<kh::BrainLink>()->brain_kp, 5);
    EXPECT_EQ(kh::Record(kh::BrainLink{77, 3, "/s", 0}).payload().size(), head.size() + 2);
}

TEST(KhFields, TokensAreBytesAndHeldMayBeEmpty) {
    const Bytes m =
        Build().u16(1).blob(Bytes{0xFF, 0xFE}).blob("b").blob("i").zeros(28).u8(0).u32(0).b;
    EXPECT_EQ(decode_ok(0x41, m).get<kh::Manifest>()->token, (Bytes{0xFF, 0xFE}));
    EXPECT_EQ(decode_ok(0x43, Build().u32(0).b).get<kh::Commit>()->held, Bytes{});
}

TEST(KhFields, InputMarkSections) {
    const Bytes before = [] {
        kh::Pane p = samples::kh_pane(5);
        const Bytes full = kh::Record(p).payload();
        // Everything up to the inputs list: the fixed head, three texts, the
        // exited flag, the console and two offsets.
        const size_t at = 24 + 18 + 12 + 13 + 1 + 1 + 4 + 16;
        return Bytes(full.begin(), full.begin() + at);
    }();
    const auto with_inputs = [&](const Bytes& list) {
        kh::Pane rest = samples::kh_pane(5);
        const Bytes full = kh::Record(rest).payload();
        const size_t inputs_len = 4 + 2 * 16;
        const Bytes after(full.begin() + before.size() + inputs_len, full.end());
        return Build().raw(before).raw(list).raw(after).b;
    };
    const Bytes grown = Build().u32(2).u32(20).u32(1).u64(5).u64(0xAA).u32(12).u32(2).u64(9).b;
    const auto p = decode_ok(0x42, with_inputs(grown));
    EXPECT_EQ(p.get<kh::Pane>()->inputs, (std::vector<kh::InputMark>{{1, 5}, {2, 9}}));
    EXPECT_EQ(*p.get<kh::Pane>(), samples::kh_pane(5));

    EXPECT_EQ(decode_error(0x42, with_inputs(Build().u32(1).u32(2).u16(1).b)),
              DecodeError::truncated(0x42, "client"));
    EXPECT_EQ(decode_error(0x42, with_inputs(Build().u32(1).u32(8).u64(1).b)),
              DecodeError::truncated(0x42, "input_seq"));
    EXPECT_EQ(decode_error(0x42, Build().raw(before).u32(3).u32(400).b),
              DecodeError::truncated(0x42, "inputs"));
}

TEST(KhFields, NonceTagAndHandles) {
    EXPECT_EQ(kh::nonce_tag(Bytes{0x0a, 0xbc, 0x01, 0xff, 0x77}), "0abc01ff");
    EXPECT_EQ(kh::nonce_tag(Bytes{0x0a}), "0a");
    EXPECT_FALSE(kh::handle_present(0));
    EXPECT_FALSE(kh::handle_present(~uint64_t(0)));
    EXPECT_TRUE(kh::handle_present(1));
}

}  // namespace
