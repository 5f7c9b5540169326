#include "base/escape.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(EscapeControls, WritesOutWhatATerminalWouldActOn) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"main", "main"},
        {"", ""},
        {"a b-c_d.e", "a b-c_d.e"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"tab\there\nnew\rret", "tab\\there\\nnew\\rret"},
        {std::string_view("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        // Valid UTF-8 stays, a C1 control (here CSI, U+009B) does not.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"\xc2\x9b"
         "2J",
         "\\u{9b}2J"},
        {"\xc2\xa0", "\xc2\xa0"},
        // Bytes that are not UTF-8: a lone C1 byte, a cut sequence, an
        // overlong form and a surrogate.
        {"\x9b"
         "2J",
         "\\x9b2J"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace base
