#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace {

using base::base64::decode_lenient_padding;
using base::base64::decode_strict;
using base::base64::encode;

std::string text_of(const std::optional<base::Bytes>& b) {
    return b ? std::string(b->begin(), b->end()) : "<none>";
}

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : cases) {
        EXPECT_EQ(encode(std::string_view(plain)), coded);
        EXPECT_EQ(text_of(decode_strict(coded)), plain);
        EXPECT_EQ(text_of(decode_lenient_padding(coded)), plain);
    }
}

TEST(Base64, StrictRefusesWhatIsNotCanonical) {
    const char* bad[] = {
        "Zg",      // padding missing
        "Zg=",     // padding short
        "Zh==",    // stray bits in the last symbol
        "Zm9v\n",  // white space
        "Zm 9v",   // white space inside
        "Z===",    // too much padding
        "Zm9v====",
        "Zm-v",  // url-safe alphabet
        "Z",
    };
    for (const char* s : bad) EXPECT_FALSE(decode_strict(s).has_value()) << s;
}

TEST(Base64, LenientTakesPaddingPresentOrAbsentOnly) {
    EXPECT_EQ(text_of(decode_lenient_padding("Zg")), "f");
    EXPECT_EQ(text_of(decode_lenient_padding("Zm8")), "fo");
    EXPECT_EQ(text_of(decode_lenient_padding("Zm8=")), "fo");
    EXPECT_FALSE(decode_lenient_padding("Zh").has_value());   // stray bits
    EXPECT_FALSE(decode_lenient_padding("Zg=").has_value());  // partial padding
    EXPECT_FALSE(decode_lenient_padding("Z").has_value());
    EXPECT_FALSE(decode_lenient_padding("Zm 8").has_value());
}

}  // namespace
