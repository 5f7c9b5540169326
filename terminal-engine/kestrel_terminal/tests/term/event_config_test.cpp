// The engine's version number, event debug forms and configuration defaults.
#include <gtest/gtest.h>

#include "kestrel_terminal/event.hpp"
#include "kestrel_terminal/term/config.hpp"

namespace kestrel_terminal::test {
namespace {

TEST(VersionNumber, Table) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"0.26.0", 2600}, {"1.2.3", 10203}, {"1.2.3-dev", 10203}, {"0.26.0+x", 2600},
        {"", 0},          {"+1.0", 100},    {"a.b.c", 0},         {"99999999999999999999999.1", 1},
    };
    for (auto [text, number] : cases) EXPECT_EQ(term::version_number(text), number) << text;
    EXPECT_EQ(term::version_number(term::ENGINE_VERSION), 2600u);
}

TEST(Events, DebugForms) {
    using namespace event;
    auto reply = std::make_shared<const std::function<std::string(std::string_view)>>(
        [](std::string_view) { return std::string(); });
    const std::pair<Event, const char*> cases[] = {
        {ChildExit{1}, "ChildExit(ExitStatus(1))"},
        {ClipboardLoad{ClipboardKind::Selection, reply}, "ClipboardLoad(Selection)"},
        {ClipboardStore{ClipboardKind::Clipboard, "hi"}, "ClipboardStore(Clipboard, hi)"},
        {Title{"t"}, "Title(t)"},
        {ColorRequest{4, nullptr}, "ColorRequest(4)"},
        {PtyWrite{"x"}, "PtyWrite(x)"},
        {TextAreaSizeRequest{nullptr}, "TextAreaSizeRequest"},
        {Bell{}, "Bell"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(to_string(e), text);
    EXPECT_EQ(Event(MouseCursorDirty{}).index(), 0u);
    EXPECT_EQ(Event(ChildExit{0}).index(), 12u);
}

TEST(Config, Defaults) {
    term::Config config;
    EXPECT_EQ(config.history_lines, 10000u);
    EXPECT_EQ(config.clipboard_access, term::Osc52::CopyOnly);
    EXPECT_TRUE(term::allows_store(config.clipboard_access));
    EXPECT_FALSE(term::allows_load(config.clipboard_access));
    EXPECT_FALSE(config.keyboard_protocol);
    EXPECT_EQ(config.word_separators.size(), 19u);
    EXPECT_EQ(config.default_cursor_style,
              (vetch::ansi::CursorStyle{vetch::ansi::CursorShape::Block, false}));
}

}  // namespace
}  // namespace kestrel_terminal::test
