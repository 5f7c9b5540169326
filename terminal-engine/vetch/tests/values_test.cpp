// Parameter values: numbers, colours, prompt marks; the vocabulary's
// printed forms and flag sets.
#include <gtest/gtest.h>

#include <vector>

#include "vetch/ansi.hpp"
#include "vetch/parse.hpp"

namespace vetch::ansi {
namespace {

TEST(Values, ParseNumber) {
    const std::vector<std::pair<std::string_view, std::optional<uint8_t>>> cases = {
        {"255", 255},
        {"256", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"007", 7},
        {"1a", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parse_number(in), want) << in;
}

TEST(Values, XparseColor) {
    const std::vector<std::pair<std::string_view, std::optional<Rgb>>> cases = {
        {"#f00", Rgb{0xf0, 0, 0}},
        {"#ff0000", Rgb{0xff, 0, 0}},
        {"#fff000000", Rgb{0xff, 0, 0}},
        {"#ffff", Rgb{0xf0, 0xf0, 0xff}},
        {"#FfA", Rgb{0xf0, 0xf0, 0xa0}},
        {"#ff", std::nullopt},
        {"#", std::nullopt},
        {"#ggg", std::nullopt},
        {"rgb:f/0/8", Rgb{255, 0, 136}},
        {"rgb:ffff/8000/0000", Rgb{255, 127, 0}},
        {"rgb:12345/0/0", std::nullopt},
        {"RGB:f/0/0", std::nullopt},
        {"rgb:f/0", std::nullopt},
        {"rgb:f/0/0/0", std::nullopt},
        {"rgb:f//0", std::nullopt},
        {"red", std::nullopt},
        // Sixteen digits per group: the top eight bits, without overflow.
        {"#123456789abcdef0fedcba9876543210ffffffffffffffff", Rgb{0x12, 0xfe, 0xff}},
        {"#ffffffffffffffffffffffffffffffffffffffffffffffff", Rgb{0xff, 0xff, 0xff}},
        // Seventeen are too many.
        {"#fffffffffffffffffffffffffffffffffffffffffffffffffff", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(xparse_color(in), want) << in;
}

TEST(Values, ParseSgrColor) {
    using V = std::vector<uint16_t>;
    const std::vector<std::pair<V, std::optional<Color>>> cases = {
        {V{2, 300, 0, 0}, std::nullopt},
        {V{5, 255}, Color::indexed(255)},
        {V{5, 256}, std::nullopt},
        {V{7}, std::nullopt},
        {V{2, 1, 2}, std::nullopt},
        {V{2, 1, 2, 3}, Color(Rgb{1, 2, 3})},
        {V{}, std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parse_sgr_color(in), want);

    // Reads only what it needs.
    std::size_t reads = 0;
    EXPECT_EQ(parse_sgr_color([&]() -> std::optional<uint16_t> {
                  ++reads;
                  return uint16_t{7};
              }),
              std::nullopt);
    EXPECT_EQ(reads, 1u);
}

TEST(Values, SemanticPrompt) {
    using F = std::vector<std::string_view>;
    const auto ok = SemanticPromptKind::command_end(CommandStatus::Succeeded);
    const auto failed = SemanticPromptKind::command_end(CommandStatus::Failed);
    const auto unknown = SemanticPromptKind::command_end(std::nullopt);
    const std::vector<std::pair<F, std::optional<SemanticPromptKind>>> cases = {
        {F{"133", "A"}, SemanticPromptKind::prompt_start()},
        {F{"633", "B"}, SemanticPromptKind::input_start()},
        {F{"633", "C"}, SemanticPromptKind::output_start()},
        {F{"133", "D", "0"}, ok},
        {F{"133", "D", "3"}, failed},
        {F{"133", "D", " 0"}, ok},
        {F{"133", "D", "+0"}, ok},
        {F{"133", "D", "-1"}, unknown},
        {F{"133", "D", "0", "err=x"}, failed},
        {F{"133", "D", "1", "err="}, ok},
        {F{"133", "D", "err=x"}, failed},
        {F{"133", "D", "abc"}, unknown},
        {F{"133", "D"}, unknown},
        {F{"633", "N"}, std::nullopt},
        {F{"133", "N"}, SemanticPromptKind::prompt_start()},
        {F{"133", "I"}, SemanticPromptKind::input_start()},
        {F{"633", "P"}, std::nullopt},
        {F{"133", "P"}, SemanticPromptKind::prompt_start()},
        {F{"133", "P", "k=i"}, SemanticPromptKind::prompt_start()},
        {F{"133", "P", "k=s"}, std::nullopt},
        {F{"133", "AB"}, std::nullopt},
        {F{"133"}, std::nullopt},
        {F{"133", "Z"}, std::nullopt},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(semantic_prompt(in), want) << in[0] << ";" << (in.size() > 1 ? in[1] : "");
    }
}

TEST(Values, RgbOperations) {
    EXPECT_NEAR((Rgb{0, 0, 0}).contrast(Rgb{255, 255, 255}), 21.0, 1e-9);
    EXPECT_DOUBLE_EQ((Rgb{12, 200, 7}).contrast(Rgb{12, 200, 7}), 1.0);
    EXPECT_EQ((Rgb{100, 200, 3}) * 2.0f, (Rgb{200, 255, 6}));
    EXPECT_EQ((Rgb{100, 200, 3}) * -1.0f, (Rgb{0, 0, 0}));
    EXPECT_EQ(Rgb::from_hex("#00ff80"), (Rgb{0, 0xff, 0x80}));
    EXPECT_EQ(Rgb::from_hex("0x00ff80"), (Rgb{0, 0xff, 0x80}));
    EXPECT_EQ(Rgb::from_hex("00ff80"), std::nullopt);
    EXPECT_EQ(Rgb::from_hex("#00ff8g"), std::nullopt);
    EXPECT_EQ((Rgb{0, 0xff, 0x80}).hex(), "#00ff80");
}

TEST(Values, PrintedForms) {
    EXPECT_EQ(to_string(PrivateMode::from_raw(2026)), "Named(SyncUpdate)");
    EXPECT_EQ(to_string(PrivateMode::from_raw(2027)), "Unknown(2027)");
    EXPECT_EQ(to_string(Mode::from_raw(4)), "Named(Insert)");
    EXPECT_EQ(to_string(Mode::from_raw(12)), "Unknown(12)");
    EXPECT_EQ(to_string(Attribute::foreground(NamedColor::Red)), "Foreground(Named(Red))");
    EXPECT_EQ(to_string(Attribute::underline_color(Color::indexed(4))),
              "UnderlineColor(Some(Indexed(4)))");
    EXPECT_EQ(to_string(Attribute::underline_color(std::nullopt)), "UnderlineColor(None)");
    EXPECT_EQ(to_string(Color(NamedColor::Cursor)), "Named(Cursor)");
    EXPECT_EQ(to_string(Rgb{1, 2, 3}), "Rgb { r: 1, g: 2, b: 3 }");
    EXPECT_EQ(to_string(CursorStyle{CursorShape::Beam, true}),
              "CursorStyle { shape: Beam, blinking: true }");
    EXPECT_EQ(to_string(Hyperlink{"a\"b", "x"}), "Hyperlink { id: Some(\"a\\\"b\"), uri: \"x\" }");
    EXPECT_EQ(to_string(KeyboardModes()), "KeyboardModes(0x0)");
    EXPECT_EQ(to_string(KeyboardModes(0x3)),
              "KeyboardModes(DISAMBIGUATE_ESC_CODES | REPORT_EVENT_TYPES)");
    EXPECT_EQ(to_string(KeyboardModes(0x21)), "KeyboardModes(DISAMBIGUATE_ESC_CODES | 0x20)");
    EXPECT_EQ(name(CharsetSlot::G2), "G2");
    EXPECT_EQ(name(ScreenEraseMode::Below), "Below");
}

TEST(Values, NamedColors) {
    EXPECT_EQ(ALL_NAMED_COLORS.size(), NAMED_COLOR_COUNT);
    for (std::size_t i = 0; i < NAMED_COLOR_COUNT; ++i) {
        const NamedColor c = ALL_NAMED_COLORS[i];
        EXPECT_EQ(variant_index(c), i);
        EXPECT_EQ(named_color_from_name(name(c)), c);
        EXPECT_EQ(named_color_from_value(static_cast<uint16_t>(c)), c);
        EXPECT_EQ(Color(c).named(), c);
    }
    EXPECT_EQ(static_cast<uint16_t>(NamedColor::DimForeground), 268);
    EXPECT_EQ(named_color_from_value(16), std::nullopt);
    EXPECT_EQ(named_color_from_value(269), std::nullopt);
    EXPECT_EQ(named_color_from_name("Purple"), std::nullopt);
}

TEST(Values, ColorKindsStayApart) {
    EXPECT_NE(Color(NamedColor::Red), Color::indexed(1));
    EXPECT_NE(Color(Rgb{1, 0, 0}), Color::indexed(1));
    EXPECT_EQ(Color(Rgb{1, 2, 3}).spec(), (Rgb{1, 2, 3}));
    EXPECT_EQ(Color::indexed(200).index(), 200);
}

TEST(Values, FlagSetTextForms) {
    const std::vector<std::pair<std::string_view, uint8_t>> round = {
        {"", 0}, {"DISAMBIGUATE_ESC_CODES | REPORT_ASSOCIATED_TEXT", 0x11}, {"0xe0", 0xe0}};
    for (const auto& [text, bits] : round) {
        EXPECT_EQ(KeyboardModes(bits).text(), text);
        EXPECT_EQ(KeyboardModes::parse(text)->bits(), bits);
    }
    EXPECT_EQ(KeyboardModes::parse("  ")->bits(), 0);
    EXPECT_EQ(KeyboardModes::parse("REPORT_EVENT_TYPES|NO_MODE|0x1")->bits(), 0x3);

    const std::vector<std::pair<std::string_view, std::string_view>> errors = {
        {"REPORT_EVENT_TYPES |", "encountered empty flag"},
        {"| REPORT_EVENT_TYPES", "encountered empty flag"},
        {"report_event_types", "unrecognized named flag `report_event_types`"},
        {"0xzz", "invalid hex flag `zz`"},
        {"0x100", "invalid hex flag `100`"},
    };
    for (const auto& [text, message] : errors) {
        const auto r = KeyboardModes::parse(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), message);
    }
}

}  // namespace
}  // namespace vetch::ansi
