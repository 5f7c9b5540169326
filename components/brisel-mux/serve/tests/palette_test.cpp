#include "brisel_mux/serve/palette.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace brisel_mux::serve::palette {
namespace {

using base::json::Json;
using vetch::ansi::Rgb;

Palette base_palette() {
    Palette p = Palette::default_palette();
    p.colors[0] = Rgb{1, 2, 3};
    p.colors[FOREGROUND] = Rgb{4, 5, 6};
    return p;
}

Json parse(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

TEST(Palette, Colours) {
    const std::pair<const char*, std::optional<Rgb>> cases[] = {
        {R"("#ff8000")", Rgb{255, 128, 0}},
        {R"("#FFFFFF")", Rgb{255, 255, 255}},
        {R"("#aBc012")", Rgb{0xab, 0xc0, 0x12}},
        {R"("#fff")", std::nullopt},
        {R"("#ff80001")", std::nullopt},
        {R"("ff8000")", std::nullopt},
        {R"("#zz0000")", std::nullopt},
        {R"("#ff 000")", std::nullopt},
        {"16777215", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_colour(parse(text)), want) << text;
}

TEST(Palette, FromJson) {
    const Palette base = base_palette();
    struct Case {
        const char* params;
        const char* error;  // nullptr: applied
        std::vector<std::pair<size_t, Rgb>> set;
    };
    std::vector<std::pair<size_t, Rgb>> all;
    std::string list = "[";
    for (size_t i = 0; i < 256; ++i) {
        list += (i ? "," : "") + fmt::format("\"#0000{:02x}\"", i);
        all.push_back({i, Rgb{0, 0, static_cast<uint8_t>(i)}});
    }
    const std::string all_params = R"({"palette":)" + list + "]}";
    const std::string too_many = R"({"palette":)" + list + R"(,"#000000"]})";
    const Case cases[] = {
        {R"({"fg":"#FFFFFF"})", nullptr, {{FOREGROUND, {255, 255, 255}}}},
        {R"({"bg":"#010203","cursor":"#0a0b0c","other":5})",
         nullptr,
         {{BACKGROUND, {1, 2, 3}}, {CURSOR, {10, 11, 12}}}},
        {R"({"fg":"#fff"})", "fg is not a #rrggbb colour", {}},
        {R"({"fg":16777215})", "fg is not a #rrggbb colour", {}},
        {R"({"fg":"#000000","bg":null})", "bg is not a #rrggbb colour", {}},
        {R"({"cursor":"red"})", "cursor is not a #rrggbb colour", {}},
        {R"({"palette":"#000000"})", "palette is a list of colours", {}},
        {too_many.c_str(), "palette has at most 256 colours", {}},
        {all_params.c_str(), nullptr, all},
        {R"({"palette":["#100000","#200000"]})", nullptr, {{0, {16, 0, 0}}, {1, {32, 0, 0}}}},
        {R"({"palette":["#100000","#zz0000"]})", "a palette entry is not a #rrggbb colour", {}},
        {R"({"fg":"#ffffff","palette":[1]})", "a palette entry is not a #rrggbb colour", {}},
        {R"({})", nullptr, {}},
        {R"([{"fg":"#ffffff"}])", nullptr, {}},
        {R"("#ffffff")", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        const auto got = palette_from_json(parse(c.params), base);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        Palette want = base;
        for (const auto& [entry, rgb] : c.set) want.colors[entry] = rgb;
        EXPECT_TRUE(*got == want);
    }
    EXPECT_TRUE(base == base_palette());
}

}  // namespace
}  // namespace brisel_mux::serve::palette
