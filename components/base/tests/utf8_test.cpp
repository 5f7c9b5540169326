#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using base::utf8::Step;
using Kind = base::utf8::Step::Kind;

constexpr std::string_view R = "\xEF\xBF\xBD";  // U+FFFD

std::span<const uint8_t> bytes_of(std::string_view s) {
    return base::as_bytes(s);
}

TEST(Utf8, DecodesOneStep) {
    struct Case {
        std::string_view bytes;
        Kind kind;
        char32_t ch;
        size_t len;
    };
    const Case cases[] = {
        {"a", Kind::Char, U'a', 1},
        {"\x7f", Kind::Char, 0x7F, 1},
        {"\xC2\x80", Kind::Char, 0x80, 2},
        {"\xC3\xA9z", Kind::Char, 0xE9, 2},
        {"\xE2\x82\xAC", Kind::Char, 0x20AC, 3},
        {"\xED\x9F\xBF", Kind::Char, 0xD7FF, 3},
        {"\xEE\x80\x80", Kind::Char, 0xE000, 3},
        {"\xF0\x9F\x98\x80", Kind::Char, 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", Kind::Char, 0x10FFFF, 4},
        // Bytes that never begin a character.
        {"\x80", Kind::Invalid, 0, 1},
        {"\xBF", Kind::Invalid, 0, 1},
        {"\xC0\x80", Kind::Invalid, 0, 1},  // overlong lead
        {"\xC1\xBF", Kind::Invalid, 0, 1},
        {"\xF5\x80\x80\x80", Kind::Invalid, 0, 1},  // past U+10FFFF
        {"\xFF", Kind::Invalid, 0, 1},
        // The maximal ill-formed subpart.
        {"\xE0\x80\x80", Kind::Invalid, 0, 1},      // overlong
        {"\xED\xA0\x80", Kind::Invalid, 0, 1},      // surrogate
        {"\xF0\x8F\xBF\xBF", Kind::Invalid, 0, 1},  // overlong
        {"\xF4\x90\x80\x80", Kind::Invalid, 0, 1},  // past U+10FFFF
        {"\xC3(", Kind::Invalid, 0, 1},
        {"\xE2\x82(", Kind::Invalid, 0, 2},
        {"\xF0\x9F\x98(", Kind::Invalid, 0, 3},
        {"\xE2\x82\xE2\x82\xAC", Kind::Invalid, 0, 2},
        // Cut by the end.
        {"\xC3", Kind::Incomplete, 0, 1},
        {"\xE2\x82", Kind::Incomplete, 0, 2},
        {"\xF0\x9F\x98", Kind::Incomplete, 0, 3},
    };
    for (const auto& c : cases) {
        const Step s = base::utf8::decode(bytes_of(c.bytes));
        EXPECT_EQ(s.kind, c.kind) << c.bytes;
        EXPECT_EQ(s.len, c.len) << c.bytes;
        if (c.kind == Kind::Char) EXPECT_EQ(s.ch, c.ch) << c.bytes;
    }
}

TEST(Utf8, ValidAndLossy) {
    struct Case {
        std::string_view bytes;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xC3"
         "b\xE2\x82"
         "c\xF0\x9F\x98\x80",
         false, "a" + std::string(R) + "b" + std::string(R) + "c\xF0\x9F\x98\x80"},
        // A surrogate is three subparts of one byte each.
        {"\xED\xA0\x80", false, std::string(R) + std::string(R) + std::string(R)},
        {"\xC0\xAF", false, std::string(R) + std::string(R)},
        {"x\xE2\x82", false, "x" + std::string(R)},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", false, std::string(R) + "\xF0\x9F\x98\x80"},
        {"\x80\x80", false, std::string(R) + std::string(R)},
        {std::string_view("\0\x7f", 2), true, std::string("\0\x7f", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::utf8::is_valid(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(base::utf8::lossy(c.bytes), c.lossy) << c.bytes;
        EXPECT_TRUE(base::utf8::is_valid(base::utf8::lossy(c.bytes))) << c.bytes;
    }
}

TEST(Utf8, EncodesEachLengthAndDecodesBack) {
    const std::pair<char32_t, std::string_view> cases[] = {
        {U'\0', std::string_view("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [c, bytes] : cases) {
        std::string out = "<";
        base::utf8::append(out, c);
        EXPECT_EQ(out, "<" + std::string(bytes)) << uint32_t(c);
        const Step s = base::utf8::decode(bytes_of(bytes));
        EXPECT_EQ(s.kind, Kind::Char);
        EXPECT_EQ(s.ch, c);
        EXPECT_EQ(s.len, bytes.size());
    }
}

}  // namespace
