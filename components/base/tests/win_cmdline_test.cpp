#include "base/win_cmdline.hpp"

#include <gtest/gtest.h>

namespace {

using base::win_cmdline::Enclose;
using base::win_cmdline::quote_arg;

TEST(WinCmdline, QuotesByTheRuntimeRulesInBothForms) {
    struct Case {
        std::string arg;
        std::string on_blank;
        std::string on_blank_or_quote;
    };
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a b", "\"a b\"", "\"a b\""},
        {"a\tb", "\"a\tb\"", "\"a\tb\""},
        {"", "\"\"", "\"\""},
        // a\"b: the quote alone encloses only in the second form.
        {"a\\\"b", "a\\\\\\\"b", "\"a\\\\\\\"b\""},
        {"c\"d", "c\\\"d", "\"c\\\"d\""},
        {"c:\\a d\\", "\"c:\\a d\\\\\"", "\"c:\\a d\\\\\""},  // a trailing run doubles
        {" \\", "\" \\\\\"", "\" \\\\\""},
        {"e\\", "e\\", "e\\"},  // not enclosed: nothing doubles
        {"x\\y", "x\\y", "x\\y"},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        {"a\nb", "a\nb", "\"a\nb\""},
        {"a\vb", "a\vb", "\"a\vb\""},
        {"\\\\\"", "\\\\\\\\\\\"", "\"\\\\\\\\\\\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(quote_arg(c.arg, Enclose::OnBlank), c.on_blank);
        EXPECT_EQ(quote_arg(c.arg, Enclose::OnBlankOrQuote), c.on_blank_or_quote);
    }
}

TEST(WinCmdline, AppendsAfterWhatIsThere) {
    std::string line = "prog";
    for (std::string_view arg : {"one", "two words", ""}) {
        line += ' ';
        base::win_cmdline::append_arg(line, arg, Enclose::OnBlankOrQuote);
    }
    EXPECT_EQ(line, "prog one \"two words\" \"\"");
}

}  // namespace
