// The brain-keeper codec against the protocol's own examples: golden bytes,
// version agreement, gates, unknown kinds and every kind of decoding error.
#include <gtest/gtest.h>

#include "kp_samples.hpp"

namespace {

using namespace mux_proto;
using samples::Build;

DecodeError decode_error(uint8_t kind, const Bytes& payload) {
    return samples::decode_error<kp::Record>(kind, payload);
}

kp::Record decode_ok(uint8_t kind, const Bytes& payload) {
    auto r = kp::Record::decode(kind, payload);
    EXPECT_TRUE(r && *r) << (r ? "skipped" : r.error().message());
    return r && *r ? **r : kp::Record(kp::Superseded{});
}

TEST(KpGolden, FramesAndPayloads) {
    EXPECT_EQ(kp::Record(kp::Superseded{}).to_frame(), (Bytes{0, 0, 0, 0, 0x48, 0, 0, 0, 0}));

    const kp::Record processed = kp::Processed{7, 300};
    const Bytes payload = {7, 0, 0, 0, 0, 0, 0, 0, 0x2c, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(processed.payload(), payload);
    const Bytes frame = processed.to_frame();
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 9), (Bytes{0, 0, 0, 0, 5, 0x10, 0, 0, 0}));
    EXPECT_EQ(frame.size(), 9 + payload.size());

    EXPECT_EQ(kp::Record(kp::Commit{false}).payload(), Bytes{});
    EXPECT_EQ(kp::Record(kp::Commit{true}).payload(), Bytes{1});
    EXPECT_EQ(kp::Record(kp::Ping{kp::HANDOFF_MARK}).payload(),
              (Bytes{0x4b, 0x52, 0x41, 0x4d, 0x50, 0x4b, 0x52, 0x42}));
}

TEST(KpGolden, DecodedFromHandBuiltBytes) {
    const auto hello = decode_ok(kp::Hello::KIND, Build().blob("tok").u16(1).u16(5).blob("0.9").b);
    EXPECT_EQ(hello, kp::Record(kp::Hello{samples::bytes_of("tok"), 1, 5, "0.9", {}}));

    EXPECT_EQ(decode_ok(kp::Commit::KIND, {}), kp::Record(kp::Commit{false}));
    EXPECT_EQ(decode_ok(kp::Commit::KIND, {0}), kp::Record(kp::Commit{false}));
    EXPECT_EQ(decode_ok(kp::Commit::KIND, {1}), kp::Record(kp::Commit{true}));
    EXPECT_EQ(decode_ok(kp::Superseded::KIND, {1, 2, 3}), kp::Record(kp::Superseded{}));
}

TEST(KpVersions, Negotiate) {
    struct Case {
        uint16_t min, max, ours;
        std::optional<uint16_t> agreed;
    };
    const Case cases[] = {
        {1, 5, 5, 5},  {1, 3, 5, 3},  {3, 7, 5, 5}, {0, 2, 5, 2},
        {0, 0, 5, {}}, {6, 9, 5, {}}, {1, 1, 1, 1}, {2, 3, 1, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kp::negotiate(c.min, c.max, c.ours), c.agreed) << c.min << ".." << c.max;
    }
}

TEST(KpVersions, GatesByKind) {
    struct Case {
        uint8_t kind;
        uint16_t agreed;
        std::optional<std::string_view> words;
    };
    const Case cases[] = {
        {kp::ParkSync::KIND, 3, "ParkSync requires negotiated KP4"},
        {kp::ParkSync::KIND, 4, {}},
        {kp::Prepare::KIND, 4, "Prepare requires negotiated KP5"},
        {kp::Prepare::KIND, 5, {}},
        {kp::Ready::KIND, 0, "Ready requires negotiated KP5"},
        {kp::Untrack::KIND, 1, "Untrack requires negotiated KP5"},
        {kp::FetchedPreparation::KIND, 4, "preparation receipt requires negotiated KP5"},
        {kp::BarrierCut::KIND, 4, "an upgrade's cut requires negotiated KP5"},
        {kp::BarrierEvent::KIND, 4, "numbered events require negotiated KP5"},
        {kp::BarrierTranscript::KIND, 4, "a source transcript requires negotiated KP5"},
        {kp::Bound::KIND, 4, "a pinned preparation requires negotiated KP5"},
        {kp::Input::KIND, 1, {}},
        {kp::Output::KIND, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kp::gate_refusal(c.kind, c.agreed), c.words) << kind_text(c.kind);
    }
}

TEST(KpKinds, TableAndDirections) {
    EXPECT_EQ(kp::direction(0x01), kp::Direction::ToKeeper);
    EXPECT_EQ(kp::direction(0x17), kp::Direction::ToKeeper);
    EXPECT_EQ(kp::direction(0x41), kp::Direction::ToBrain);
    EXPECT_EQ(kp::direction(0x56), kp::Direction::ToBrain);
    for (uint8_t k : {0x00, 0x18, 0x40, 0x57, 0x90}) EXPECT_EQ(kp::direction(k), std::nullopt);
    EXPECT_EQ(kp::kind_name(0x4b), "HandoffState");
    for (size_t i = 1; i < kp::KINDS.size(); ++i)
        EXPECT_LT(kp::KINDS[i - 1].kind, kp::KINDS[i].kind);
    // A keeper-only record still decodes; refusing it is the receiver's.
    const kp::Record welcome = kp::Welcome{5, "v", "b", {}, ""};
    EXPECT_EQ(decode_ok(welcome.kind(), welcome.payload()).direction(), kp::Direction::ToBrain);
}

TEST(KpKinds, UnknownKinds) {
    auto skipped = kp::Record::decode(0x90, Bytes{1, 2, 3});
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(*skipped);
    EXPECT_TRUE(*kp::Record::decode(0xFF, Bytes{}) == std::nullopt);
    EXPECT_EQ(decode_error(0x30, {}).message(),
              "a record of kind 0x30, which this side does not know and cannot read past");
    EXPECT_EQ(decode_error(0x00, {}), DecodeError::unknown_kind(0));
    EXPECT_EQ(decode_error(0x7F, {}), DecodeError::unknown_kind(0x7F));
}

struct ErrorCase {
    const char* what;
    uint8_t kind;
    Bytes payload;
    DecodeError error;
};

TEST(KpDecodeErrors, NameTheField) {
    using E = DecodeError;
    const Bytes pane7 = Build().u64(7).b;
    const auto resized = [](size_t extra) { return Build().u64(7).u32(1).u64(9).zeros(extra).b; };
    const auto handoff_state = [](size_t extra) { return Build().u8(2).blob("w").zeros(extra).b; };
    const ErrorCase cases[] = {
        {"query without question", 0x0b, pane7, E::truncated(0x0b, "question")},
        {"query question 3", 0x0b, Build().u64(7).u8(3).b, E::bad_value(0x0b, 3, "question")},
        {"resized 21", 0x44, resized(1), E::truncated(0x44, "cols")},
        {"resized 22", 0x44, resized(2), E::truncated(0x44, "rows")},
        {"resized 23", 0x44, resized(3), E::truncated(0x44, "rows")},
        {"handoff pid 1", 0x4b, handoff_state(1), E::truncated(0x4b, "pid")},
        {"handoff pid 3", 0x4b, handoff_state(3), E::truncated(0x4b, "pid")},
        {"signal sig 5", 0x07, Build().u64(7).u8(5).u8(1).b, E::bad_value(7, 5, "sig")},
        {"signal target 0", 0x07, Build().u64(7).u8(1).u8(0).b, E::bad_value(7, 0, "target")},
        {"commit 2", 0x0e, {2}, E::bad_value(0x0e, 2, "taken")},
        {"exited 20", 0x45, Build().u64(7).u32(1).u8(0).zeros(7).b,
         E::truncated(0x45, "at_offset")},
        {"tracked without words", 0x55, Build().u64(1).u8(1).u32(2).b, E::truncated(0x55, "words")},
        {"tracked accepted 2", 0x55, Build().u64(1).u8(2).u32(2).blob("").b,
         E::bad_value(0x55, 2, "accepted")},
        {"park compact missing", 0x09, Build().u64(7).u64(1).blob("x").b,
         E::truncated(0x09, "compact")},
        {"parked accepted 9", 0x4e, Build().u64(7).u64(1).u8(9).b,
         E::bad_value(0x4e, 9, "accepted")},
        {"query result forged count", 0x47, Build().u64(7).u8(1).u32(1000).u64(1).u64(2).b,
         E::truncated(0x47, "value")},
        {"query result no count", 0x47, Build().u64(7).u8(1).b, E::truncated(0x47, "values")},
        {"refused words not UTF-8", 0x4c, Build().blob(Bytes{0xC3, 0x28}).b,
         E::not_utf8(0x4c, "words")},
        {"spawn argv not UTF-8", 0x02, Build().u64(1).u32(1).blob(Bytes{0xFF}).b,
         E::not_utf8(0x02, "argv")},
        {"spawn argv forged count", 0x02, Build().u64(1).u32(0xFFFFFFFF).blob("a").b,
         E::truncated(0x02, "argv")},
        {"welcome panes forged", 0x41, Build().u16(5).blob("v").blob("b").u32(0xFFFFFFFF).b,
         E::truncated(0x41, "panes")},
        {"committed short pair", 0x49, Build().u32(1).u32(12).u64(7).u32(0).b,
         E::truncated(0x49, "through")},
        {"fetched preparation flag 2", 0x53,
         Build().u64(1).u64(2).u64(3).u64(4).u32(32).zeros(32).u8(2).b,
         E::bad_value(0x53, 2, "checkpoint")},
        {"spawn-brain args forged", 0x0d, Build().blob("e").blob("s").u32(0x7FFFFFFF).b,
         E::truncated(0x0d, "args")},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.kind, c.payload), c.error) << c.what;
}

TEST(KpDecodeErrors, SpawnConsoleRange) {
    const auto spawn = [](uint8_t console) {
        return Build().u64(1).u32(0).blob("/").blob("").u16(80).u16(24).u8(console).b;
    };
    EXPECT_EQ(decode_error(0x02, spawn(0)), DecodeError::bad_value(2, 0, "console"));
    EXPECT_EQ(decode_error(0x02, spawn(4)), DecodeError::bad_value(2, 4, "console"));
    for (uint8_t c = 1; c <= 3; ++c) {
        EXPECT_EQ(decode_ok(0x02, spawn(c)).get<kp::Spawn>()->console, kp::Console(c));
    }
}

TEST(KpDecodeErrors, Messages) {
    EXPECT_EQ(decode_error(0x07, Build().u64(7).u8(5).u8(1).b).message(),
              "a record of kind 0x07 has 5 for its sig, which means nothing here");
    EXPECT_EQ(decode_error(0x0b, Build().u64(7).b).message(),
              "a record of kind 0x0b ended before its question");
    EXPECT_EQ(decode_error(0x0e, {2}).message(),
              "a record of kind 0x0e has 2 for its taken, which means nothing here");
}

TEST(KpTrailing, ResizedAndHandoffStateAndExited) {
    const auto resized20 = Build().u64(7).u32(1).u64(9).b;
    EXPECT_EQ(decode_ok(0x44, resized20).get<kp::Resized>()->size, std::nullopt);
    const auto resized24 = Build().u64(7).u32(1).u64(9).u16(80).u16(24).b;
    EXPECT_EQ(decode_ok(0x44, resized24).get<kp::Resized>()->size, (kp::Size{80, 24}));

    EXPECT_EQ(decode_ok(0x4b, Build().u8(2).blob("w").b).get<kp::HandoffState>()->pid, 0u);
    EXPECT_EQ(decode_ok(0x4b, Build().u8(2).blob("w").u32(9).b).get<kp::HandoffState>()->pid, 9u);

    const auto exited = decode_ok(0x45, Build().u64(7).u32(1).u8(2).u64(0).b);
    EXPECT_EQ(exited.get<kp::Exited>()->status, (kp::ExitStatus{1, 2}));
}

TEST(KpTrailing, PaneRecordBinPath) {
    const auto pane_body = [](const Bytes& tail) {
        return Build()
            .u64(5)
            .u32(1)
            .u64(2)
            .u16(80)
            .u16(24)
            .u64(9)
            .u64(1)
            .u64(1)
            .u64(3)
            .u32(1)
            .blob("sh")
            .blob("/")
            .u8(0)
            .raw(tail)
            .b;
    };
    const auto welcome = [](const Bytes& body) {
        return Build().u16(5).blob("v").blob("boot").u32(1).u32(uint32_t(body.size())).raw(body).b;
    };
    const auto plain = decode_ok(0x41, welcome(pane_body({})));
    EXPECT_EQ(plain.get<kp::Welcome>()->panes.at(0).bin_path, "");
    EXPECT_EQ(plain.get<kp::Welcome>()->panes.at(0).spawn.argv, std::vector<std::string>{"sh"});

    const auto extra = decode_ok(0x41, welcome(pane_body(Build().blob("/bin/sh").u32(77).b)));
    EXPECT_EQ(extra.get<kp::Welcome>()->panes.at(0).bin_path, "/bin/sh");
    EXPECT_EQ(extra.get<kp::Welcome>()->keeper_sha, "");
}

TEST(KpMark, AnsweredThrough) {
    using V = kp::AnsweredThrough::ReplyVerdict;
    struct Step {
        bool is_reply;
        uint64_t through, out_end;
        V verdict;
        uint64_t mark;
    };
    const Step steps[] = {
        {true, 50, 40, V::PastEnd, 0}, {true, 30, 40, V::Answer, 30}, {true, 30, 40, V::Stale, 30},
        {true, 20, 40, V::Stale, 30},  {false, 90, 60, V::Stale, 60}, {false, 10, 60, V::Stale, 60},
        {true, 60, 60, V::Stale, 60},  {true, 61, 70, V::Answer, 61},
    };
    kp::AnsweredThrough mark;
    for (const auto& s : steps) {
        if (s.is_reply) {
            EXPECT_EQ(mark.reply(s.through, s.out_end), s.verdict) << s.through;
        } else {
            mark.processed(s.through, s.out_end);
        }
        EXPECT_EQ(mark.mark(), s.mark) << s.through;
    }
    EXPECT_EQ(kp::reply_past_end_words(3, 50, 40),
              "pane 3: a reply through 50 is past the output's end at 40; dropped");
}

TEST(KpWords, HandoffStates) {
    EXPECT_EQ(kp::handed_over_words(5151, 42),
              "keeper handoff: handed over to pid 5151 in 42 ms; this keeper exits");
    EXPECT_EQ(kp::handoff_refused_words("b1", "no configuration"),
              "brain b1's keeper handoff refused: no configuration");
}

}  // namespace
