#include "mux_proto/bytes.hpp"

#include <gtest/gtest.h>

namespace {

using mux_proto::Bytes;
using mux_proto::DecodeError;

TEST(Put, WritesLittleEndianAndSections) {
    Bytes out;
    mux_proto::put_u8(out, 1);
    mux_proto::put_u16(out, 0x0302);
    mux_proto::put_u32(out, 0x07060504);
    mux_proto::put_u64(out, 0x0f0e0d0c0b0a0908ull);
    Bytes want;
    for (uint8_t i = 1; i <= 15; ++i) want.push_back(i);
    EXPECT_EQ(out, want);

    Bytes blob;
    mux_proto::put_blob(blob, std::string_view());
    EXPECT_EQ(blob, Bytes(4, 0));

    Bytes sized;
    mux_proto::put_sized(sized, [](Bytes&) {});
    EXPECT_EQ(sized, Bytes(4, 0));

    Bytes nested;
    mux_proto::put_sized(nested, [](Bytes& o) {
        mux_proto::put_u8(o, 9);
        mux_proto::put_sized(o, [](Bytes& i) { mux_proto::put_blob(i, std::string_view("ab")); });
    });
    EXPECT_EQ(nested, (Bytes{11, 0, 0, 0, 9, 6, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}));
}

TEST(DecodeErrorText, EveryVariant) {
    const std::pair<DecodeError, const char*> cases[] = {
        {DecodeError::truncated(5, "pane id"), "a record of kind 0x05 ended before its pane id"},
        {DecodeError::not_utf8(0xab, "token"), "the token of a record of kind 0xab is not UTF-8"},
        {DecodeError::bad_json(3, "oops"), "the JSON of a record of kind 0x03: oops"},
        {DecodeError::bad_value(7, 300, "values"),
         "a record of kind 0x07 has 300 for its values, which means nothing here"},
        {DecodeError::unknown_kind(42),
         "a record of kind 0x2a, which this side does not know and cannot read past"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

TEST(Reader, TruncationNamesTheField) {
    const Bytes data = {1, 2, 3, 0xFF, 0xFF};
    mux_proto::Reader r(9, data);
    EXPECT_EQ(*r.u16("first"), 0x0201);
    auto bad = r.u32("second");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), DecodeError::truncated(9, "second"));

    const Bytes short_blob = {10, 0, 0, 0, 'a'};
    mux_proto::Reader b(9, short_blob);
    EXPECT_EQ(b.blob("name").error(), DecodeError::truncated(9, "name"));
}

TEST(Reader, ForgedCountReservesOnlyWhatFits) {
    const Bytes data = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    mux_proto::Reader r(1, data);
    size_t hint = 0;
    EXPECT_EQ(*r.count("items", 4, &hint), 0xFFFFFFFFu);
    EXPECT_EQ(hint, 2u);
}

TEST(Reader, TextMustBeUtf8) {
    const Bytes title = {2, 0, 0, 0, 0xC3, 0x28};
    mux_proto::Reader r(2, title);
    EXPECT_EQ(r.text("title").error(), DecodeError::not_utf8(2, "title"));
}

}  // namespace
