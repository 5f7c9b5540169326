#include <gtest/gtest.h>

#include "kestrel_terminal/flags.hpp"

namespace kestrel_terminal {
namespace {

using grid::row::RowMarks;
using term::TermMode;
using term::cell::Flags;

TEST(FlagText, Forms) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string all_modes =
        "SHOW_CURSOR | APP_CURSOR | APP_KEYPAD | MOUSE_REPORT_CLICK | BRACKETED_PASTE | "
        "SGR_MOUSE | MOUSE_MOTION | LINE_WRAP | LINE_FEED_NEW_LINE | ORIGIN | INSERT | "
        "FOCUS_IN_OUT | ALT_SCREEN | MOUSE_DRAG | UTF8_MOUSE | ALTERNATE_SCROLL | VI | "
        "URGENCY_HINTS | DISAMBIGUATE_ESC_CODES | REPORT_EVENT_TYPES | REPORT_ALTERNATE_KEYS | "
        "REPORT_ALL_KEYS_AS_ESC | REPORT_ASSOCIATED_TEXT | ANY";
    for (const Case& tc : std::initializer_list<Case>{
             {Flags(0x6).text(), "BOLD | ITALIC"},
             {Flags(0x82).text(), "BOLD | DIM"},
             {Flags(0x7808).text(),
              "UNDERLINE | DOUBLE_UNDERLINE | UNDERCURL | DOTTED_UNDERLINE | DASHED_UNDERLINE"},
             {Flags(0x8000).text(), "0x8000"},
             {Flags(0x8010).text(), "WRAPLINE | 0x8000"},
             {Flags().text(), ""},
             {Flags().debug(), "Flags(0x0)"},
             {Flags(0x2).debug(), "Flags(BOLD)"},
             {TermMode(0x2048).text(), "MOUSE_REPORT_CLICK | MOUSE_MOTION | MOUSE_DRAG"},
             {TermMode(0xffffffff).text(), all_modes},
             {TermMode(0x28081).text(),
              "SHOW_CURSOR | LINE_WRAP | ALTERNATE_SCROLL | URGENCY_HINTS"},
             {RowMarks(0x5).text(), "PROMPT | OUTPUT"},
             {fmt::format("{:#x}", TermMode(0x28081)), "0x28081"},
             {fmt::format("{:08b}", RowMarks(0x5)), "00000101"},
             {fmt::format("{:o}", Flags(0x8)), "10"},
             {fmt::format("{:#X}", Flags(0xab)), "0XAB"},
             {fmt::format("{}", Flags(0x6)), "BOLD | ITALIC"},
         }) {
        EXPECT_EQ(tc.text, tc.expected);
    }
}

TEST(FlagText, ParsesBack) {
    for (uint32_t bits : {0x0u, 0x6u, 0x82u, 0x7808u, 0x8000u, 0x8010u, 0xffffu}) {
        EXPECT_EQ(Flags::parse(Flags(uint16_t(bits)).text()), Flags(uint16_t(bits)));
    }
    EXPECT_EQ(TermMode::parse(TermMode::ANY.text()), TermMode::ANY);
    EXPECT_EQ(TermMode::parse("MOUSE_MODE"), TermMode(0x2048));
    EXPECT_EQ(Flags::parse("  "), Flags());
    for (const char* same : {"BOLD|ITALIC", " BOLD | ITALIC ", "BOLD_ITALIC", "0x6"}) {
        EXPECT_EQ(Flags::parse(same), Flags::BOLD_ITALIC) << same;
    }
}

TEST(FlagText, Refusals) {
    struct Case {
        base::Result<uint32_t> result;
        const char* message;
    };
    auto bits = [](auto r) -> base::Result<uint32_t> {
        if (!r) return base::fail(r.error());
        return uint32_t(r->bits());
    };
    for (const Case& tc : std::initializer_list<Case>{
             {bits(Flags::parse("BOLD |")), "encountered empty flag"},
             {bits(Flags::parse("| BOLD")), "encountered empty flag"},
             {bits(Flags::parse("bold")), "unrecognized named flag `bold`"},
             {bits(Flags::parse("0xzz")), "invalid hex flag `zz`"},
             {bits(RowMarks::parse("0x100")), "invalid hex flag `100`"},
         }) {
        ASSERT_FALSE(tc.result);
        EXPECT_EQ(tc.result.error().message(), tc.message);
    }
}

}  // namespace
}  // namespace kestrel_terminal
