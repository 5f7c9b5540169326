#include "brisel_mux/serve/persist/uuid.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace brisel_mux::serve::persist {
namespace {

TEST(Uuid, SetsTheVersionAndVariantOverTheRandomBytes) {
    struct Case {
        uint8_t fill;
        const char* text;
    };
    const Case cases[] = {
        {0x00, "00000000-0000-4000-8000-000000000000"},
        {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 16> bytes;
        bytes.fill(c.fill);
        EXPECT_EQ(uuid_v4_text(bytes), c.text);
    }
    std::array<uint8_t, 16> counting{};
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = uint8_t(i);
    EXPECT_EQ(uuid_v4_text(counting), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(Uuid, FreshUuidsAreVersionFourAndDiffer) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto a = new_uuid();
    auto b = new_uuid();
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_TRUE(std::regex_match(*a, form)) << *a;
    EXPECT_TRUE(std::regex_match(*b, form)) << *b;
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace brisel_mux::serve::persist
