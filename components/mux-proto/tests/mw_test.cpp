#include "mux_proto/mw.hpp"

#include <gtest/gtest.h>

namespace {

using namespace mux_proto::mw;
using mux_proto::Bytes;
using mux_proto::DecodeError;

Bytes b(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// One record of every kind, in the kind table's order, with its payload size
// when the record has fixed fields only.
std::vector<Record> one_of_each() {
    return {
        rec::Hello{b(R"({"features":[]})")},
        rec::Ping{b("ping")},
        rec::Pong{b("ping")},
        rec::Error{"the brain is stopping"},
        rec::Ctrl{b(R"({"id":1,"method":"pane.list","params":null})")},
        rec::Data{1ull << 40, 77, data_flags::WRITE_DONE, b("hello\r\n")},
        rec::Snapshot{123, 80, 24, 1000, b("\x1b[H\x1b[2Jscreen")},
        rec::Resized{3, 132, 50, 999},
        rec::Checksum{4096, 0xDEADBEEFCAFEF00Dull},
        rec::InputAck{1700000000000000ull, 42},
        rec::Lagged{555},
        rec::InputRefused{9, 16384, std::string(refused::INPUT_TOO_LONG)},
        rec::Exit{1000, 0xFFFFFFFFu, exit_how::NEVER_STARTED},
        rec::Ended{ended::UPGRADED, "bye"},
        rec::Open{Open{"p1", 9, std::nullopt, 1000, "live"}.to_json()},
        rec::Input{10, b("\x1b[A")},
        rec::Paste{11, paste_reader::AGENT, "caf\xC3\xA9\nline"},
        rec::Resize{7, 80, 24, 640, 480, 1},
        rec::Credit{4096},
        rec::Pause{},
        rec::Resume{HAVE_NOTHING},
        rec::Resnapshot{},
        rec::Close{},
    };
}

TEST(MwRecord, EveryKindRoundTripsThroughItsFrame) {
    const auto records = one_of_each();
    ASSERT_EQ(records.size(), KINDS.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        SCOPED_TRACE(std::string(KINDS[i].name));
        EXPECT_EQ(r.kind(), KINDS[i].kind);
        const Bytes frame = r.to_frame(2 + uint32_t(i));
        EXPECT_EQ(frame.size(), mux_proto::HEADER_LEN + r.payload().size());
        base::SliceSource src(frame);
        auto f = mux_proto::read_frame(src, MAX_PAYLOAD);
        ASSERT_TRUE(f && *f);
        EXPECT_EQ((*f)->stream, 2 + i);
        EXPECT_EQ((*f)->kind, KINDS[i].kind);
        auto back = Record::from_frame(**f);
        ASSERT_TRUE(back) << back.error();
        ASSERT_TRUE(*back);
        EXPECT_EQ(**back, r);
    }
}

TEST(MwRecord, GoldenBytes) {
    const std::pair<Record, Bytes> cases[] = {
        {rec::Credit{4096}, {5, 0, 0, 0, 0x24, 4, 0, 0, 0, 0x00, 0x10, 0, 0}},
        {rec::Close{}, {5, 0, 0, 0, 0x28, 0, 0, 0, 0}},
        {rec::Data{0x0102, 3, 1, b("ab")}, {5, 0, 0, 0, 0x10, 19, 0, 0, 0, 2, 1, 0, 0,   0,
                                            0, 0, 0, 3, 0,    0,  0, 0, 0, 0, 0, 1, 'a', 'b'}},
        {rec::Resize{1, 80, 24, 0xFFFF, 2, 1},
         {5, 0, 0, 0, 0x23, 13, 0, 0, 0, 1, 0, 0, 0, 80, 0, 24, 0, 0xFF, 0xFF, 2, 0, 1}},
        {rec::Ended{ended::DETACHED, ""}, {5, 0, 0, 0, 0x18, 1, 0, 0, 0, 0}},
    };
    for (const auto& [record, bytes] : cases) EXPECT_EQ(record.to_frame(5), bytes);
}

TEST(MwRecord, FixedSizesOfTheLayouts) {
    const std::pair<Record, size_t> cases[] = {
        {rec::Checksum{}, 16},     {rec::InputAck{}, 16}, {rec::Resized{}, 16}, {rec::Lagged{}, 8},
        {rec::Resume{}, 8},        {rec::Credit{}, 4},    {rec::Exit{}, 13},    {rec::Resize{}, 13},
        {rec::Data{}, 17},         {rec::Snapshot{}, 16}, {rec::Input{}, 8},    {rec::Paste{}, 9},
        {rec::InputRefused{}, 12}, {rec::Ended{}, 1},     {rec::Pause{}, 0},
    };
    for (const auto& [record, size] : cases) EXPECT_EQ(record.payload().size(), size);
}

// Cutting a record's payload anywhere inside its fixed fields names the
// field that was cut.
TEST(MwRecord, TruncationNamesEachField) {
    struct Layout {
        Record record;
        std::vector<std::pair<const char*, size_t>> fields;
    };
    const Layout layouts[] = {
        {rec::Data{}, {{"offset", 8}, {"input_ack", 8}, {"flags", 1}}},
        {rec::Snapshot{}, {{"offset", 8}, {"cols", 2}, {"rows", 2}, {"history", 4}}},
        {rec::Resized{}, {{"gen", 4}, {"cols", 2}, {"rows", 2}, {"at_offset", 8}}},
        {rec::Checksum{}, {{"offset", 8}, {"hash", 8}}},
        {rec::InputAck{}, {{"input_seq", 8}, {"in_offset_after", 8}}},
        {rec::Lagged{}, {{"resume_at", 8}}},
        {rec::InputRefused{}, {{"input_seq", 8}, {"limit", 4}}},
        {rec::Exit{}, {{"at_offset", 8}, {"code", 4}, {"how", 1}}},
        {rec::Ended{}, {{"reason", 1}}},
        {rec::Input{}, {{"input_seq", 8}}},
        {rec::Paste{}, {{"input_seq", 8}, {"reader", 1}}},
        {rec::Resize{},
         {{"gen", 4}, {"cols", 2}, {"rows", 2}, {"px_w", 2}, {"px_h", 2}, {"claim", 1}}},
        {rec::Credit{}, {{"bytes", 4}}},
        {rec::Resume{}, {{"have_offset", 8}}},
    };
    for (const auto& layout : layouts) {
        const uint8_t k = layout.record.kind();
        const Bytes full = layout.record.payload();
        size_t start = 0;
        for (const auto& [name, width] : layout.fields) {
            for (size_t cut = start; cut < start + width; ++cut) {
                auto r = Record::decode(k, std::span(full).first(cut));
                ASSERT_FALSE(r) << int(k) << " cut at " << cut;
                EXPECT_EQ(r.error(), DecodeError::truncated(k, name)) << int(k) << " at " << cut;
            }
            start += width;
        }
        EXPECT_EQ(start, full.size()) << int(k);
        EXPECT_TRUE(Record::decode(k, full)) << int(k);
    }
    EXPECT_EQ(Record::decode(kind::CREDIT, Bytes{0, 0x10, 0}).error().message(),
              "a record of kind 0x24 ended before its bytes");
}

TEST(MwRecord, UnknownKindsBelow0x80FailAndTheRestAreSkipped) {
    for (int k = 0; k < 256; ++k) {
        if (direction(uint8_t(k))) continue;
        auto r = Record::decode(uint8_t(k), Bytes{1, 2, 3});
        if (k >= 0x80) {
            ASSERT_TRUE(r) << k;
            EXPECT_FALSE(*r) << k;
        } else {
            ASSERT_FALSE(r) << k;
            EXPECT_EQ(r.error(), DecodeError::unknown_kind(uint8_t(k)));
        }
    }
    EXPECT_EQ(Record::decode(0x05, {}).error().message(),
              "a record of kind 0x05, which this side does not know and cannot read past");
}

TEST(MwRecord, TextFieldsAndInvalidUtf8) {
    const Bytes bad_tail = {'o', 'k', 0xFF, '!'};
    const std::string replaced = "ok\xEF\xBF\xBD!";

    Bytes refused = Record(rec::InputRefused{1, 0, ""}).payload();
    refused.insert(refused.end(), bad_tail.begin(), bad_tail.end());
    EXPECT_EQ(
        Record::decode(kind::INPUT_REFUSED, refused)->value().get_if<rec::InputRefused>()->text,
        replaced);

    Bytes ended = {ended::PANE_GONE};
    ended.insert(ended.end(), bad_tail.begin(), bad_tail.end());
    EXPECT_EQ(Record::decode(kind::ENDED, ended)->value().get_if<rec::Ended>()->text, replaced);
    EXPECT_EQ(Record::decode(kind::ERROR, bad_tail)->value().get_if<rec::Error>()->text, replaced);

    Bytes paste = Record(rec::Paste{1, 0, ""}).payload();
    paste.insert(paste.end(), bad_tail.begin(), bad_tail.end());
    auto p = Record::decode(kind::PASTE, paste);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "the text of a record of kind 0x22 is not UTF-8");
}

TEST(MwRecord, ValuesAreKeptAndExtraBytesIgnored) {
    // A 20-byte EXIT ignores its last 7 bytes.
    Bytes exit = Record(rec::Exit{5, 1, 0}).payload();
    exit.insert(exit.end(), 7, 0xEE);
    EXPECT_EQ(**Record::decode(kind::EXIT, exit), Record(rec::Exit{5, 1, 0}));

    EXPECT_EQ(**Record::decode(kind::RESIZE, Record(rec::Resize{1, 2, 3, 4, 5, 7}).payload()),
              Record(rec::Resize{1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(**Record::decode(kind::CLOSE, Bytes(5, 1)), Record(rec::Close{}));
    EXPECT_EQ(**Record::decode(kind::ENDED, Bytes{2}), Record(rec::Ended{2, ""}));
    EXPECT_EQ(**Record::decode(kind::DATA, Bytes(17, 0)), Record(rec::Data{}));

    for (size_t n : {0, 100}) {
        const Bytes bytes(n, 0x5A);
        auto ping = Record::decode(kind::PING, bytes);
        const Record pong = rec::Pong{ping->value().get_if<rec::Ping>()->data};
        EXPECT_EQ(pong.payload(), bytes);
    }
}

TEST(MwRecord, PayloadLimit) {
    // A paste goes as one record up to the reader's limit; a byte more ends
    // the connection before any payload byte is read.
    const std::string text(MAX_PAYLOAD - 9, 'x');
    const Bytes frame = Record(rec::Paste{1, 0, text}).to_frame(3);
    base::SliceSource src(frame);
    auto f = mux_proto::read_frame(src, MAX_PAYLOAD);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ(Record::from_frame(**f)->value().get_if<rec::Paste>()->text.size(), text.size());

    const Bytes over = Record(rec::Paste{1, 0, text + "y"}).to_frame(3);
    base::SliceSource over_src(std::span<const uint8_t>(over).first(mux_proto::HEADER_LEN + 1));
    auto refused = mux_proto::read_frame(over_src, MAX_PAYLOAD);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "a multiplexer frame of 33554433 bytes is over the limit");
}

TEST(MwKinds, DirectionsAndNames) {
    const std::tuple<uint8_t, std::optional<Direction>, const char*> cases[] = {
        {0x10, Direction::ToClient, "DATA"}, {0x24, Direction::ToBrain, "CREDIT"},
        {0x08, Direction::Both, "CTRL"},     {0x04, Direction::ToClient, "ERROR"},
        {0x29, std::nullopt, nullptr},       {0x05, std::nullopt, nullptr},
        {0x80, std::nullopt, nullptr},
    };
    for (const auto& [k, dir, name] : cases) {
        EXPECT_EQ(direction(k), dir) << int(k);
        EXPECT_EQ(kind_name(k), name ? std::optional<std::string_view>(name) : std::nullopt);
    }
}

TEST(MwWords, EndedAndRefusedInputs) {
    const std::tuple<uint8_t, const char*, const char*> ended_cases[] = {
        {0, "", "detached"},
        {1, "", "the pane is gone"},
        {2, "", "the mux was upgraded"},
        {3, "", "the mux is stopping"},
        {4, "", "the mux refused this pane"},
        {5, "", "the stream ended (5)"},
        {255, "", "the stream ended (255)"},
        {4, "a record of kind 0x20 ended", "a record of kind 0x20 ended"},
    };
    for (const auto& [reason, text, words] : ended_cases)
        EXPECT_EQ(ended_words(reason, text), words);

    EXPECT_EQ(input_refused_words(16384, ""),
              "the mux refused an input over its limit of 16384 bytes");
    EXPECT_EQ(input_refused_words(0, "no pane is open on this stream"),
              "no pane is open on this stream");
    EXPECT_EQ(refused::paste_too_long(2000000),
              "a paste of 2000000 bytes is over the limit of 1048576");
}

std::span<const uint8_t> json(std::string_view s) {
    return base::as_bytes(s);
}

TEST(MwOpen, JsonForms) {
    const Open deck{"p1", 9, std::nullopt, 1000, "live"};
    const Bytes text = deck.to_json();
    EXPECT_EQ(std::string(text.begin(), text.end()),
              R"({"pane":"p1","from_offset":9,"history":1000,"mode":"live"})");
    EXPECT_EQ(text.size(), 58u);
    EXPECT_EQ(*Open::from_json(text), deck);

    const Open full{"p\"2", UINT64_MAX, "boot", UINT32_MAX, "paused"};
    EXPECT_EQ(*Open::from_json(full.to_json()), full);

    const std::pair<const char*, Open> reads[] = {
        {"{}", Open{}},
        {R"({"pane":"p","from_offset":null,"extra":[1,{"a":2}]})", Open{"p", {}, {}, 0, ""}},
        {R"( {"mode":"paused","boot_id":null,"history":4294967295}  )",
         Open{"", {}, {}, UINT32_MAX, "paused"}},
        {R"(["p",7,"b",10,"live"])", Open{"p", 7, "b", 10, "live"}},
        {R"(["p",null])", Open{"p", {}, {}, 0, ""}},
    };
    for (const auto& [in, want] : reads) {
        auto r = Open::from_json(json(in));
        ASSERT_TRUE(r) << in << ": " << r.error();
        EXPECT_EQ(*r, want) << in;
    }
}

TEST(MwOpen, ReadErrorsAreBadJsonOfKind0x20) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"pane":"a","pane":"b"})", "duplicate field `pane`"},
        {R"({"history":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"history":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"history":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"pane":5})", "invalid type: integer `5`, expected a string"},
        {R"({"from_offset":"9"})", "invalid type: string \"9\", expected u64"},
        {R"({}x)", "trailing characters at line 1 column 3"},
        {R"("p")", "invalid type: string \"p\", expected struct Open"},
        {R"(["p",1,null,0,"live",6])", "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& [in, message] : cases) {
        auto r = Open::from_json(json(in));
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error(), DecodeError::bad_json(0x20, message)) << in;
    }
    EXPECT_EQ(Open::from_json(json("{")).error().tag(), DecodeError::Tag::BadJson);
}

TEST(MwNumbering, StreamsAndInputs) {
    StreamIds ids;
    EXPECT_EQ(ids.next(), 2u);
    EXPECT_EQ(ids.next(), 3u);

    base::ManualClock clock(base::WallTime{} + std::chrono::microseconds(1'700'000'000'000'000));
    InputNumbering numbers(clock);
    EXPECT_EQ(numbers.next(), 1'700'000'000'000'000u);
    clock.set_wall(base::WallTime{} + std::chrono::hours(1'000'000));  // read on first use only
    EXPECT_EQ(numbers.next(), 1'700'000'000'000'001u);

    base::ManualClock before_1970(base::WallTime{} - std::chrono::seconds(5));
    InputNumbering early(before_1970);
    EXPECT_EQ(early.next(), 0u);
    EXPECT_EQ(early.next(), 1u);
}

}  // namespace
