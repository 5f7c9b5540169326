#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "vt_term_fixture.hpp"

namespace brisel_vt::test {
namespace {

using term::TermReport;
namespace report = term::report;

constexpr std::string_view DA = "\x1b[c";
constexpr std::string_view DA_ANSWER = "\x1b[?6c";

TEST(VtTermNew, TooSmallIsAProgrammingError) {
    EXPECT_DEATH(VtTerm(100, 1, 24), "a terminal is at least 2x1, got 1x24");
}

TEST(VtTermNew, FreshTerminal) {
    VtTerm t(1000, 80, 24);
    EXPECT_EQ(t.fed(), 0u);
    EXPECT_EQ(t.settled_through(), 0u);
    EXPECT_EQ(t.status(), nullptr);
    EXPECT_EQ(t.key_modes(), (term::KeyModes{0, false}));
    EXPECT_FALSE(t.mark());
    EXPECT_TRUE(t.osc_state().empty());
}

TEST(VtTermNew, ResizeBelowMinimumOrToSameSizeChangesNothing) {
    VtTerm t(1000, 80, 24);
    t.resize(1, 10);
    EXPECT_EQ(t.terminal().columns(), 80u);
    EXPECT_EQ(t.terminal().screen_lines(), 24u);
    t.resize(80, 0);
    EXPECT_EQ(t.terminal().screen_lines(), 24u);
    t.resize(40, 10);
    EXPECT_EQ(t.terminal().columns(), 40u);
    EXPECT_EQ(t.terminal().screen_lines(), 10u);
}

TEST(VtTermNew, DefaultPalette) {
    const auto p = term::Palette::default_palette();
    EXPECT_EQ(p.colors[1], (term::Rgb{205, 0, 0}));
    EXPECT_EQ(p.colors[12], (term::Rgb{92, 92, 255}));
    EXPECT_EQ(p.colors[16], (term::Rgb{0, 0, 0}));
    EXPECT_EQ(p.colors[17], (term::Rgb{0, 0, 95}));
    EXPECT_EQ(p.colors[231], (term::Rgb{255, 255, 255}));
    EXPECT_EQ(p.colors[232], (term::Rgb{8, 8, 8}));
    EXPECT_EQ(p.colors[255], (term::Rgb{238, 238, 238}));
    EXPECT_EQ(p.colors[256], (term::Rgb{229, 229, 229}));
    EXPECT_EQ(p.colors[257], (term::Rgb{0, 0, 0}));
    EXPECT_EQ(p.colors[268], (term::Rgb{229, 229, 229}));
}

TEST(VtTermFeed, TextReachesTheGridAndFedGrows) {
    VtTerm t(1000, 20, 3);
    const auto r = t.feed("hello\r\nworld");
    EXPECT_EQ(screen_line(t, 0), "hello");
    EXPECT_EQ(screen_line(t, 1), "world");
    EXPECT_EQ(t.fed(), 12u);
    EXPECT_EQ(r.settled_through, 12u);
    EXPECT_FALSE(r.replies);
}

TEST(VtTermFeed, TerminalRepliesComeBack) {
    VtTerm t(1000, 20, 3);
    EXPECT_EQ(replies(t.feed(DA)), DA_ANSWER);
    EXPECT_EQ(replies(t.feed("ab\x1b[6n")), "\x1b[1;3R");
}

struct CapabilityCase {
    std::string name;
    std::string request;  // the bytes fed
    std::string answer;
};

TEST(VtTermFeed, CapabilityRequests) {
    const std::string long_ok = "\x1bP+q" + std::string(1024, 'A') + "\x1b\\";
    const std::string too_long = "\x1bP+q" + std::string(1025, 'A') + "\x1b\\";
    const std::vector<CapabilityCase> cases = {
        {"unknown name", "\x1bP+q544E\x1b\\", "\x1bP0+r544E\x1b\\"},
        {"two names one reply", "\x1bP+q5463;524742\x1b\\",
         "\x1bP1+r5463\x1b\\\x1bP1+r524742=38\x1b\\"},
        {"lower case answered upper", "\x1bP+q5463\x1b\\", "\x1bP1+r5463\x1b\\"},
        {"lower case digits", "\x1bP+q524742;746e\x1b\\",
         "\x1bP1+r524742=38\x1b\\\x1bP0+r746E\x1b\\"},
        {"malformed names skipped", "\x1bP+q;5;zz;5463\x1b\\", "\x1bP1+r5463\x1b\\"},
        {"1024 bytes answered", long_ok, "\x1bP0+r" + std::string(1024, 'A') + "\x1b\\"},
        {"1025 bytes abandoned", too_long, ""},
        {"cancelled by CAN", "\x1bP+q5463\x18", ""},
        {"other DCS", "\x1bP$q5463\x1b\\", ""},
        {"C1 form", "\xc2\x90+q5463\xc2\x9c", "\x1bP1+r5463\x1b\\"},
        {"C1 form ended by ESC \\", "\xc2\x90+q5463\x1b\\", "\x1bP1+r5463\x1b\\"},
        {"C1 form broken by text", "\xc2\x90+q54x63\xc2\x9c", ""},
    };
    for (const auto& c : cases) {
        VtTerm t(1000, 20, 3);
        EXPECT_EQ(replies(t.feed(c.request)), c.answer) << c.name;
        // Cut into single bytes the stream answers the same.
        VtTerm split(1000, 20, 3);
        std::string got;
        for (char ch : c.request) got += replies(split.feed(std::string_view(&ch, 1)));
        EXPECT_EQ(got, c.answer) << c.name << " (byte by byte)";
    }
}

TEST(VtTermFeed, SetrgbfValueIsHexEncoded) {
    VtTerm t(1000, 20, 3);
    const std::string hex_name = "73657472676266";  // setrgbf
    const std::string value = "\\E[38:2:%p1%d:%p2%d:%p3%dm";
    std::string hex_value;
    for (unsigned char c : value) hex_value += fmt::format("{:02X}", c);
    EXPECT_EQ(replies(t.feed("\x1bP+q" + hex_name + "\x1b\\")),
              "\x1bP1+r" + hex_name + "=" + hex_value + "\x1b\\");
}

TEST(VtTermFeed, StatusAndNotificationQueriesAreAnswered) {
    VtTerm t(1000, 20, 3);
    const std::string status = replies(t.feed("\x1b]7501;?\x1b\\"));
    EXPECT_EQ(status, "\x1b]7501;?\x1b\\");
    EXPECT_EQ(status.size(), 10u);
    EXPECT_EQ(replies(t.feed("\x1b]99;i=n1:p=?;\x1b\\")),
              "\x1b]99;i=n1:p=?;p=title,body,?:a=focus:o=always\x1b\\");
    EXPECT_EQ(replies(t.feed("\x1b]99;p=?;\x07")),
              "\x1b]99;i=0:p=?;p=title,body,?:a=focus:o=always\x1b\\");
}

TEST(VtTermFeed, BytesBelowTheWatermarkAreMuted) {
    VtTerm t(1000, 20, 3);
    const std::string first = std::string(DA) + "\x1bP+q5463\x1b\\" + "\x1b]2;muted\x07";
    t.set_answered_through(first.size());
    const auto r = t.feed(first + std::string(DA));
    // Only the query past the watermark is answered.
    EXPECT_EQ(replies(r), DA_ANSWER);
    EXPECT_TRUE(reports_of<report::Title>(r).empty());
    // The state the muted bytes built stays.
    EXPECT_EQ(t.terminal().title, "muted");
    EXPECT_EQ(t.fed(), first.size() + DA.size());
}

TEST(VtTermFeed, WatermarkInsideAChunkAnswersFromItsOffset) {
    VtTerm t(1000, 20, 3);
    t.set_answered_through(5);
    // Two bytes, then the query straddling the watermark at 5.
    auto r = t.feed("ab");
    EXPECT_FALSE(r.replies);
    r = t.feed(std::string("x") + std::string(DA) + std::string(DA));
    // The first query ends at offset 6, past the watermark: but it began
    // before it, so it is fed muted up to offset 5 and the rest answers.
    EXPECT_EQ(replies(r), std::string(DA_ANSWER) + std::string(DA_ANSWER));
}

TEST(VtTermFeed, ModesSeenByTheSink) {
    VtTerm t(1000, 20, 3);
    t.feed("\x1b[?1049;2026h");
    EXPECT_TRUE(t.sync());
    EXPECT_EQ(t.settled_through(), 13u);
    t.end_sync();
    EXPECT_TRUE(t.terminal().mode.contains(kestrel_terminal::term::TermMode::ALT_SCREEN));
    EXPECT_FALSE(t.win32_input());
    t.feed("\x1b[?9001h");
    EXPECT_TRUE(t.win32_input());
    t.feed("\x1b[?25;9001l");
    EXPECT_FALSE(t.win32_input());
}

TEST(VtTermFeed, OscStateChangesAndReports) {
    VtTerm t(1000, 20, 3);
    auto r = t.feed("\x1b]7;file://host/home/me\x1b\\");
    ASSERT_EQ(reports_of<report::Cwd>(r).size(), 1u);
    EXPECT_EQ(reports_of<report::Cwd>(r)[0].path, "/home/me");
    ASSERT_TRUE(t.cwd());
    EXPECT_EQ(t.cwd()->first, "file://host/home/me");

    r = t.feed("\x1b]9;4;1;50\x1b\\");
    ASSERT_EQ(reports_of<report::Progress>(r).size(), 1u);
    EXPECT_EQ(t.progress()->value, 50);
    // The same progress again changes nothing worth reporting.
    r = t.feed("\x1b]9;4;1;50\x1b\\");
    EXPECT_TRUE(reports_of<report::Progress>(r).empty());
    r = t.feed("\x1b]9;4;0\x1b\\");
    ASSERT_EQ(reports_of<report::Progress>(r).size(), 1u);
    EXPECT_FALSE(reports_of<report::Progress>(r)[0].progress);
    EXPECT_FALSE(t.progress());

    r = t.feed("\x1b]7501;state=working\x1b\\");
    ASSERT_EQ(reports_of<report::Status>(r).size(), 1u);
    ASSERT_NE(t.status(), nullptr);
    EXPECT_EQ(t.status()->state, osc::StatusState::Working);

    r = t.feed("\x1b]777;notify;Done;All good\x1b\\");
    ASSERT_EQ(reports_of<report::Notify>(r).size(), 1u);
    EXPECT_EQ(reports_of<report::Notify>(r)[0].title, "Done");

    r = t.feed("\x1b]22;>pointer\x1b\\");
    EXPECT_TRUE(r.reports.empty());
    EXPECT_EQ(t.pointer_stack().top(), osc::PointerShape::Pointer);
}

TEST(VtTermFeed, TermEventsBecomeReports) {
    VtTerm t(1000, 20, 3);
    const auto r = t.feed("\x1b]2;hello\x07\x07\x1b]52;c;aGk=\x07");
    ASSERT_EQ(r.reports.size(), 3u);
    EXPECT_EQ(std::get<report::Title>(r.reports[0]).title, "hello");
    EXPECT_TRUE(std::holds_alternative<report::Bell>(r.reports[1]));
    EXPECT_EQ(std::get<report::Clipboard>(r.reports[2]).text, "hi");
}

TEST(VtTermFeed, ColourAndSizeRequestsAnswerFromTheModel) {
    VtTerm t(1000, 20, 3);
    EXPECT_EQ(replies(t.feed("\x1b]4;1;?\x07")), "\x1b]4;1;rgb:cdcd/0000/0000\x07");
    t.feed("\x1b]4;1;rgb:12/34/56\x07");
    EXPECT_EQ(replies(t.feed("\x1b]4;1;?\x07")), "\x1b]4;1;rgb:1212/3434/5656\x07");
    t.set_cell_size(9, 18);
    EXPECT_EQ(replies(t.feed("\x1b[14t")), "\x1b[4;54;180t");
}

TEST(VtTermFeed, UserVariablesAreCappedAt64Names) {
    VtTerm t(1000, 20, 3);
    auto set = [&](const std::string& name, const std::string& value) {
        return t.feed("\x1b]1337;SetUserVar=" + name + "=" + base::base64::encode(value) + "\x07");
    };
    for (int i = 0; i < 64; ++i) set(fmt::format("v{:02}", i), "x");
    auto r = set("extra", "y");
    EXPECT_TRUE(r.reports.empty());
    EXPECT_EQ(t.user_vars().count("extra"), 0u);
    r = set("v07", "changed");
    ASSERT_EQ(reports_of<report::UserVars>(r).size(), 1u);
    EXPECT_EQ(reports_of<report::UserVars>(r)[0].vars.at("v07"), "changed");
    EXPECT_EQ(t.user_vars().size(), 64u);
}

TEST(VtTermFeed, FullResetForgetsStatusAndPointerOnly) {
    VtTerm t(1000, 20, 3);
    t.feed("\x1b]7;file:///tmp\x07\x1b]9;4;1;20\x07\x1b]7501;state=working\x07\x1b]22;>wait\x07");
    t.feed("\x1b]1337;SetUserVar=a=" + base::base64::encode("1") + "\x07");
    const auto r = t.feed(
        "\x1b"
        "c");
    ASSERT_EQ(reports_of<report::Status>(r).size(), 1u);
    EXPECT_FALSE(reports_of<report::Status>(r)[0].root);
    EXPECT_TRUE(t.status_records().records().empty());
    EXPECT_FALSE(t.pointer_stack().top());
    EXPECT_TRUE(t.cwd());
    EXPECT_TRUE(t.progress());
    EXPECT_EQ(t.user_vars().size(), 1u);
}

TEST(VtTermFeed, OscStateWritesProgressRecordsVariablesAndPointers) {
    VtTerm t(1000, 20, 3);
    t.feed("\x1b]9;4;1;20\x07\x1b]22;>wait\x07");
    t.feed("\x1b]1337;SetUserVar=b=" + base::base64::encode("2") + "\x07");
    t.feed("\x1b]1337;SetUserVar=a=" + base::base64::encode("1") + "\x07");
    const auto state = t.osc_state();
    const std::string s(state.begin(), state.end());
    const std::string expected_start =
        "\x1b]9;4;1;20\x1b\\\x1b]1337;SetUserVar=a=" + base::base64::encode("1") +
        "\x1b\\\x1b]1337;SetUserVar=b=" + base::base64::encode("2") + "\x1b\\";
    EXPECT_EQ(s.substr(0, expected_start.size()), expected_start);
    // Replayed on another terminal, the state comes back.
    VtTerm other(1000, 20, 3);
    other.feed(state);
    EXPECT_EQ(other.user_vars(), t.user_vars());
    EXPECT_EQ(other.progress(), t.progress());
    EXPECT_EQ(other.pointer_stack(), t.pointer_stack());
}

struct MarkStep {
    std::string bytes;
    std::optional<term::MarkState> reported;  // none: no Mark report
};

TEST(VtTermFeed, PromptMarks) {
    using osc::CommandOutcome;
    using term::MarkState;
    const std::vector<MarkStep> steps = {
        {"\x1b]133;A\x07", MarkState{true, std::nullopt, std::nullopt, CommandOutcome::Unknown}},
        {"\x1b]133;B\x07", std::nullopt},
        {"\x1b]633;E;make all\x07", std::nullopt},
        {"\x1b]133;C\x07", MarkState{false, "make all", std::nullopt, CommandOutcome::Unknown}},
        {"\x1b]133;D;2\x07", MarkState{false, "make all", 2, CommandOutcome::Failure}},
        {"\x1b]133;A\x07", MarkState{true, "make all", 2, CommandOutcome::Failure}},
        {"\x1b]133;C;cmdline=ls\x07", MarkState{false, "ls", 2, CommandOutcome::Failure}},
        {"\x1b]133;D;-1073741819\x07",
         MarkState{false, "ls", -1073741819, CommandOutcome::Failure}},
        {"\x1b]133;D;-1073741819\x07", std::nullopt},
        {"\x1b]133;C\x07", MarkState{false, std::nullopt, -1073741819, CommandOutcome::Failure}},
        {"\x1b]133;D;0\x07", MarkState{false, std::nullopt, 0, CommandOutcome::Success}},
    };
    VtTerm t(1000, 20, 3);
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto marks = reports_of<report::Mark>(t.feed(steps[i].bytes));
        if (steps[i].reported) {
            ASSERT_EQ(marks.size(), 1u) << "step " << i;
            EXPECT_EQ(marks[0].state, *steps[i].reported) << "step " << i;
            EXPECT_EQ(t.mark(), steps[i].reported) << "step " << i;
        } else {
            EXPECT_TRUE(marks.empty()) << "step " << i;
        }
    }
}

TEST(VtTermFeed, PromptStartSettlesWorkingStatus) {
    VtTerm t(1000, 20, 3);
    t.feed("\x1b]7501;state=working\x07\x1b]633;E;x\x07");
    const auto r = t.feed("\x1b]133;A\x07");
    ASSERT_EQ(reports_of<report::Status>(r).size(), 1u);
    EXPECT_FALSE(t.next_command());
}

// The row mark the terminal sets and the mark state must tell the same story
// about how a command ended.
TEST(VtTermFeed, ExitStatusAgreesWithTheRowMark) {
    using kestrel_terminal::grid::RowMarks;
    struct Case {
        std::string code;
        osc::CommandOutcome outcome;
    };
    const std::vector<Case> cases = {{"0", osc::CommandOutcome::Success},
                                     {"3", osc::CommandOutcome::Failure},
                                     {"-1", osc::CommandOutcome::Failure},
                                     {"0;err=x", osc::CommandOutcome::Failure},
                                     {"abc", osc::CommandOutcome::Unknown}};
    for (const auto& c : cases) {
        VtTerm t(1000, 20, 3);
        t.feed("\x1b]133;D;" + c.code + "\x07");
        ASSERT_TRUE(t.mark()) << c.code;
        EXPECT_EQ(t.mark()->outcome, c.outcome) << c.code;
        const RowMarks marks = t.terminal().grid[0].marks;
        EXPECT_EQ(marks.contains(RowMarks::DONE_OK), c.outcome == osc::CommandOutcome::Success)
            << c.code;
        EXPECT_EQ(marks.contains(RowMarks::DONE_FAIL), c.outcome == osc::CommandOutcome::Failure)
            << c.code;
    }
}

// The mirror must know the character a REP repeats exactly as the parser
// does, also after broken UTF-8 and across chunk cuts.
TEST(VtTermFeed, MirrorAgreesWithTheParserOnThePrecedingCharacter) {
    const std::vector<std::string> streams = {
        "abc",           "a\xc3\xa9",
        "x\xe4\xb8\xad", "x\xff",
        "x\xc3",         "x\xc3(",
        "x\xe4\xb8(",    "x\xf0\x9f\x98\x80",
        "x\xf0\x9f\x98", "x\xed\xa0\x80y\xed\xa0\x80",
        "x\xc0\xaf",     "ab\x1b[31mc\x1b[0m",
        "ab\r\n\t",      "a\x1b]0;t\x07",
        "a\xc2\x85",     "\xe2\x94\x80\x1b(0q",
        "a\x80",         "a\xf4\x90\x80\x80",
        "z\xe0\x80\x80",
    };
    for (const std::string& s : streams) {
        for (size_t cut = 0; cut <= s.size(); ++cut) {
            VtTerm t(1000, 20, 3);
            t.feed(s.substr(0, cut));
            t.feed(s.substr(cut));
            EXPECT_EQ(t.mirror().preceding(), t.parser_preceding())
                << "stream " << testing::PrintToString(s) << " cut at " << cut;
        }
    }
}

TEST(VtTermFeed, MutedRepliesOfTheTermAreDroppedNotDeferred) {
    VtTerm t(1000, 20, 3);
    t.set_answered_through(DA.size());
    EXPECT_FALSE(t.feed(DA).replies);
    EXPECT_EQ(replies(t.feed("x")), "");
    EXPECT_EQ(replies(t.feed(DA)), DA_ANSWER);
}

}  // namespace
}  // namespace brisel_vt::test
