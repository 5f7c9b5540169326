#include "base/hex.hpp"

#include <gtest/gtest.h>

namespace {

using base::Bytes;
using base::HexCase;

TEST(Hex, TwoDigitsAByteInEitherCase) {
    struct Case {
        Bytes bytes;
        std::string_view lower;
        std::string_view upper;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{0x00, 0x0f, 0xab}, "000fab", "000FAB"},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
          0x10},
         "0102030405060708090a0b0c0d0e0f10",
         "0102030405060708090A0B0C0D0E0F10"},
        {{0xff, 0x80, 0x7f}, "ff807f", "FF807F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::to_hex(c.bytes), c.lower);
        EXPECT_EQ(base::to_hex(c.bytes, HexCase::Upper), c.upper);
        std::string appended = "x=";
        base::append_hex(appended, c.bytes, HexCase::Upper);
        EXPECT_EQ(appended, "x=" + std::string(c.upper));
        EXPECT_EQ(base::unhex_exact(c.lower),
                  c.bytes.empty() ? std::nullopt : std::optional(c.bytes));
        EXPECT_EQ(base::unhex_exact(c.upper),
                  c.bytes.empty() ? std::nullopt : std::optional(c.bytes));
    }
    EXPECT_EQ(base::hex_pair(0x5c)[0], '5');
    EXPECT_EQ(base::hex_pair(0xe0, HexCase::Upper)[0], 'E');
}

TEST(Hex, DigitValues) {
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        std::optional<uint8_t> want;
        if (c >= '0' && c <= '9') want = static_cast<uint8_t>(i - '0');
        if (c >= 'a' && c <= 'f') want = static_cast<uint8_t>(i - 'a' + 10);
        if (c >= 'A' && c <= 'F') want = static_cast<uint8_t>(i - 'A' + 10);
        EXPECT_EQ(base::hex_digit(c), want) << i;
    }
}

TEST(Hex, ReadsPairsTrimmedOrExact) {
    struct Case {
        std::string_view text;
        std::optional<Bytes> trimmed;
        std::optional<Bytes> exact;
    };
    const Case cases[] = {
        {" 0aFb\n", Bytes{0x0a, 0xfb}, std::nullopt},
        {"00ff", Bytes{0x00, 0xff}, Bytes{0x00, 0xff}},
        {"\t\r\v\f54 ", Bytes{0x54}, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" \t ", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"0g", std::nullopt, std::nullopt},
        {"0a 0b", std::nullopt, std::nullopt},
        {"+0a", std::nullopt, std::nullopt},
        {"0x0a", std::nullopt, std::nullopt},
        {std::string_view("0a\0", 3), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::unhex(c.text), c.trimmed) << c.text;
        EXPECT_EQ(base::unhex_exact(c.text), c.exact) << c.text;
    }
}

}  // namespace
