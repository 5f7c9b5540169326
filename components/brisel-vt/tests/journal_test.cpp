#include "brisel_vt/journal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text_fixture.hpp"

namespace brisel_vt::journal {
namespace {

using test::FedTerm;

std::string line_of(std::string_view bytes) {
    FedTerm t(12, 1);
    t.feed(bytes);
    return line(t.term.grid[0]);
}

TEST(Journal, Lines) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string want;
    };
    const Case cases[] = {
        {"default rendition has no SGR", "plain  text", "plain  text"},
        {"bold red then plain", "\x1b[1;31mx\x1b[my", "\x1b[0;1;31mx\x1b[0my"},
        {"ends in bold", "a\x1b[1mb", "a\x1b[0;1mb\x1b[0m"},
        {"coloured background spaces stay", "a\x1b[41m  ", "a\x1b[0;41m  \x1b[0m"},
        {"inverse spaces stay", "a\x1b[7m ", "a\x1b[0;7m \x1b[0m"},
        {"underlined spaces stay", "a\x1b[4:3m ", "a\x1b[0;4m \x1b[0m"},
        {"coloured foreground spaces are cut", "a\x1b[32m  ", "a"},
        {"attributes in order", "\x1b[9;8;7;4;3;2;1mz", "\x1b[0;1;2;3;4;7;8;9mz\x1b[0m"},
        {"bright and indexed", "\x1b[91;100mA\x1b[38;5;196;48;2;1;2;3mB",
         "\x1b[0;91;100mA\x1b[0;38;5;196;48;2;1;2;3mB\x1b[0m"},
        {"default colours set explicitly read as default", "\x1b[39;49mq", "q"},
        {"wide character once", "\xe4\xb8\xad|", "\xe4\xb8\xad|"},
        {"tab as space", "a\tb", "a       b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(line_of(c.bytes), c.want) << c.name;
}

TEST(Journal, UnderlineColourAndHyperlinkAreNotWritten) {
    EXPECT_EQ(line_of("\x1b]8;;https://x\x1b\\\x1b[58;5;3mab\x1b]8;;\x1b\\"), "ab");
}

TEST(Journal, Plain) {
    struct Case {
        std::string_view line;
        std::string want;
    };
    const Case cases[] = {
        {"\x1b[0;1mx\x1b[0m", "x"},
        {"no styles", "no styles"},
        {"ab\x1b[0;31", "ab"},
        {"\x1b[0;38;2;1;2;3m\xe4\xb8\xad\x1b[0m!", "\xe4\xb8\xad!"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plain(c.line), c.want) << c.line;
}

TEST(Journal, PlainUndoesLine) {
    FedTerm t(20, 1);
    t.feed("\x1b[1;31mred\x1b[0m \x1b[4mline\x1b[44m  ");
    std::string styled = line(t.term.grid[0]);
    EXPECT_EQ(plain(styled), "red line  ");
}

}  // namespace
}  // namespace brisel_vt::journal
