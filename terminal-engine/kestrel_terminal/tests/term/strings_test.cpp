// Rendition, titles, colours, the clipboard, hyperlinks and prompt marks.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "harness.hpp"

namespace kestrel_terminal::test {
namespace {

using term::Flags;
using vetch::ansi::Color;
using vetch::ansi::NamedColor;
using vetch::ansi::Rgb;

template <class E>
const E* last_event(const Screen& s) {
    if (s.listener->events.empty()) return nullptr;
    return std::get_if<E>(&s.listener->events.back());
}

struct SgrCase {
    const char* name;
    std::string input;
    Flags flags;
};

class SgrTable : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SgrTable, TemplateFlags) {
    Screen s;
    s.feed(GetParam().input);
    EXPECT_EQ(s.term.grid.cursor.template_cell.flags, GetParam().flags)
        << s.term.grid.cursor.template_cell.flags.debug();
}

const SgrCase SGR_CASES[] = {
    {"BoldItalic", "\x1b[1;3m", Flags::BOLD | Flags::ITALIC},
    {"UnderlineReplacesUndercurl", "\x1b[4:3m\x1b[4m", Flags::UNDERLINE},
    {"DoubleUnderline", "\x1b[4:2m", Flags::DOUBLE_UNDERLINE},
    {"CancelUnderline", "\x1b[4:4m\x1b[24m", Flags{}},
    {"CancelBoldDim", "\x1b[1;2;7m\x1b[22m", Flags::INVERSE},
    {"HiddenStrike", "\x1b[8;9m\x1b[28m", Flags::STRIKEOUT},
    {"BlinkIgnored", "\x1b[1;5;6m\x1b[25m", Flags::BOLD},
    {"Reset", "\x1b[1;4;7m\x1b[0m", Flags{}},
};

INSTANTIATE_TEST_SUITE_P(Term, SgrTable, ::testing::ValuesIn(SGR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TermRendition, ColoursReachPrintedCells) {
    Screen s;
    s.feed("\x1b[31;48;2;1;2;3;58:5:9mx\x1b[39;49;59my");
    const auto& x = s.term.grid[0][0];
    EXPECT_EQ(x.fg, Color(NamedColor::Red));
    EXPECT_EQ(x.bg, Color(Rgb{1, 2, 3}));
    EXPECT_EQ(x.underline_color(), Color::indexed(9));
    const auto& y = s.term.grid[0][1];
    EXPECT_EQ(y.fg, Color(NamedColor::Foreground));
    EXPECT_FALSE(y.underline_color().has_value());
}

TEST(TermRendition, ResetKeepsHyperlink) {
    Screen s;
    s.feed("\x1b]8;;http://a\x07\x1b[1m\x1b[0mx\x1b]8;;\x07y");
    ASSERT_NE(s.term.grid[0][0].hyperlink(), nullptr);
    EXPECT_EQ(s.term.grid[0][0].hyperlink()->uri(), "http://a");
    EXPECT_EQ(s.term.grid[0][1].hyperlink(), nullptr);
}

TEST(TermHyperlinks, CellsShareOneLinkAndLinksWithoutIdDiffer) {
    Screen s;
    s.feed(
        "\x1b]8;;u\x07"
        "ab\x1b]8;;\x07\x1b]8;;u\x07"
        "c");
    const auto* a = s.term.grid[0][0].hyperlink();
    const auto* b = s.term.grid[0][1].hyperlink();
    const auto* c = s.term.grid[0][2].hyperlink();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->record(), b->record());
    EXPECT_NE(a->id(), c->id());
    Screen ided;
    ided.feed(
        "\x1b]8;id=x;u\x07"
        "a");
    EXPECT_EQ(ided.term.grid[0][0].hyperlink()->id(), "x");
}

TEST(TermTitles, SetPushPop) {
    Screen s;
    s.feed("\x1b]2;first\x07\x1b[22t\x1b]0;second\x07\x1b[23t");
    EXPECT_EQ(s.event_names(),
              (std::vector<std::string>{"Title(first)", "Title(second)", "Title(first)"}));
    EXPECT_EQ(s.term.title, "first");

    Screen none;
    none.feed("\x1b[23t");
    EXPECT_TRUE(none.event_names().empty());
    none.feed("\x1b[22t\x1b[23t");
    EXPECT_EQ(none.event_names(), (std::vector<std::string>{"ResetTitle"}));
}

TEST(TermTitles, StackKeepsNewest4096) {
    Screen s;
    for (int i = 0; i < 4097; ++i) {
        s.term.set_title("t" + std::to_string(i));
        s.term.push_title();
    }
    ASSERT_EQ(s.term.title_stack.size(), term::MAX_STACK_DEPTH);
    EXPECT_EQ(s.term.title_stack.front(), "t1");
    EXPECT_EQ(s.term.title_stack.back(), "t4096");
}

TEST(TermTitles, LongTitlesAreCutAtACharacterBoundary) {
    Screen s;
    // 4095 ASCII bytes and a two-byte character that would end past the cap.
    std::string title(term::MAX_TITLE_BYTES - 1, 'a');
    title += "\u00e9tail";
    s.term.set_title(title);
    ASSERT_TRUE(s.term.title.has_value());
    EXPECT_EQ(s.term.title->size(), term::MAX_TITLE_BYTES - 1);
    // Every pushed copy is capped too, so the stack's memory is bounded.
    s.term.push_title();
    EXPECT_LE(s.term.title_stack.back()->size(), term::MAX_TITLE_BYTES);
}

TEST(TermColours, SetAndResetDamageOnlyOnChange) {
    Screen s;
    s.term.reset_damage();
    s.feed("\x1b]4;1;#ff0000\x07");
    EXPECT_TRUE(s.term.damage_state.full);
    EXPECT_EQ(s.term.colors[1], (Rgb{255, 0, 0}));
    s.term.reset_damage();
    s.feed("\x1b]4;1;#ff0000\x07");
    EXPECT_FALSE(s.term.damage_state.full);
    s.feed("\x1b]12;#00ff00\x07\x1b]112\x07");
    EXPECT_FALSE(s.term.damage_state.full);
    s.feed("\x1b]104\x07");
    EXPECT_TRUE(s.term.damage_state.full);
    EXPECT_FALSE(s.term.colors[1].has_value());
}

TEST(TermColours, QueryRepliesThroughTheListener) {
    Screen s;
    s.feed("\x1b]4;1;?\x07");
    auto* req = last_event<event::ColorRequest>(s);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->index, 1u);
    EXPECT_EQ((*req->reply)(Rgb{0xff, 0x00, 0x80}), "\x1b]4;1;rgb:ffff/0000/8080\x07");

    s.feed("\x1b]11;?\x1b\\");
    req = last_event<event::ColorRequest>(s);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->index, 257u);
    EXPECT_EQ((*req->reply)(Rgb{255, 0, 0}), "\x1b]11;rgb:ffff/0000/0000\x1b\\");
}

TEST(TermClipboard, StoreNeedsValidBase64AndUtf8) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"\x1b]52;c;aGk=\x07", {"ClipboardStore(Clipboard, hi)"}},
        {"\x1b]52;;aGk=\x07", {"ClipboardStore(Clipboard, hi)"}},
        {"\x1b]52;p;aGk=\x07", {"ClipboardStore(Selection, hi)"}},
        {"\x1b]52;c;aGk\x07", {}},   // padding missing
        {"\x1b]52;x;aGk=\x07", {}},  // unknown selector
        {"\x1b]52;c;/w==\x07", {}},  // not UTF-8
    };
    for (const auto& [input, events] : cases) {
        Screen s;
        s.feed(input);
        EXPECT_EQ(s.event_names(), events) << input;
    }
}

TEST(TermClipboard, PermissionsAreHonoured) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger logs(capture);

    Screen copy_only;  // the default
    copy_only.feed("\x1b]52;c;?\x07");
    EXPECT_TRUE(copy_only.event_names().empty());
    EXPECT_TRUE(capture->contains("Denied osc52 load"));

    term::Config none;
    none.clipboard_access = term::Osc52::NoAccess;
    Screen denied(10, 5, none);
    denied.feed("\x1b]52;c;aGk=\x07");
    EXPECT_TRUE(denied.event_names().empty());
    EXPECT_TRUE(capture->contains("Denied osc52 store"));

    term::Config both;
    both.clipboard_access = term::Osc52::CopyAndPaste;
    Screen paste(10, 5, both);
    paste.feed("\x1b]52;s;?\x1b\\");
    auto* load = last_event<event::ClipboardLoad>(paste);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->kind, event::ClipboardKind::Selection);
    EXPECT_EQ((*load->reply)("hi"), "\x1b]52;s;aGk=\x1b\\");
}

TEST(TermReports, PixelSizeProductsDoNotWrap) {
    Screen s;
    s.feed("\x1b[14t");
    auto* req = last_event<event::TextAreaSizeRequest>(s);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ((*req->reply)(event::TextAreaSize{24, 80, 9, 18}), "\x1b[4;432;720t");
    // 1000 lines of 100-pixel cells are 100000 pixels, not 100000 mod 65536.
    EXPECT_EQ((*req->reply)(event::TextAreaSize{1000, 2000, 65535, 100}),
              "\x1b[4;100000;131070000t");
}

TEST(TermMarks, PromptMarksAccumulateOnTheCursorRow) {
    const std::pair<const char*, grid::RowMarks> cases[] = {
        {"\x1b]133;A\x07\x1b]133;B\x07", grid::RowMarks::PROMPT | grid::RowMarks::INPUT},
        {"\x1b]133;D;0\x07", grid::RowMarks::DONE_OK},
        {"\x1b]133;D;1\x07", grid::RowMarks::DONE_FAIL},
        {"\x1b]133;D\x07", grid::RowMarks{}},
        {"\x1b]633;C\x07\x1b]633;C\x07", grid::RowMarks::OUTPUT},
        {"\x1b]133;P;k=s\x07", grid::RowMarks{}},
        {"\x1b]133;P;k=i\x07", grid::RowMarks::PROMPT},
    };
    for (const auto& [input, marks] : cases) {
        Screen s;
        s.feed("\r\n").feed(input);
        EXPECT_EQ(s.term.grid[1].marks, marks) << input;
        EXPECT_TRUE(s.term.grid[0].marks.is_empty()) << input;
    }
}

}  // namespace
}  // namespace kestrel_terminal::test
