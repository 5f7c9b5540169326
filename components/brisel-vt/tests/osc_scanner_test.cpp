#include <gtest/gtest.h>

#include <functional>

#include "osc_test_util.hpp"

namespace brisel_vt::osc {
namespace {

using namespace testing;

std::optional<std::string> title_of(std::string_view bytes) {
    auto evs = scan(bytes);
    if (evs.size() != 1) return std::nullopt;
    if (auto* t = std::get_if<event::Title>(&evs[0])) return t->title;
    return std::nullopt;
}

TEST(OscScanner, ReadsTheNumberAndTitle) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"\x1b]2;a;b\a", "a;b"},
        {"\x1b]0;\a", ""},
        {"\x1b]0;  spaced out \t\a", "spaced out"},
        {"\x1b]2\a", std::nullopt},        // no ";"
        {"\x1b];x\a", std::nullopt},       // no number
        {"\x1b]00002;x\a", std::nullopt},  // five digits
        {"\x1b]0002;x\a", "x"},            // four digits, OSC 2
        {"\x1b]2a;x\a", std::nullopt},
        {"\x1b]1;icon\a", std::nullopt},  // icon names are never collected
        {"\x1b]3;x\a", std::nullopt},
        {"\x9d"
         "2;x\a",
         std::nullopt},                // the 8-bit introducer is text
        {"\x1b]2;a;\xff;b\a", "a;b"},  // the invalid piece goes with one ";"
        {"\x1b]2;caf\xc3\xa9\a", "caf\xc3\xa9"},
        {"\x1b]2;a\nb\x01"
         "c\a",
         "abc"},  // C0 controls inside are dropped
        {"\x1b]2;a\x7f"
         "b\a",
         "a\x7f"
         "b"},  // DEL is payload
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(title_of(bytes), want) << bytes;
}

TEST(OscScanner, EveryTerminatorDispatches) {
    const std::string ends[] = {"\a", "\x1b\\", "\x18", "\x1a", "\x1b[m", "\x1b]2;next\a"};
    for (const auto& end : ends) {
        auto evs = scan("\x1b]2;t" + end);
        ASSERT_FALSE(evs.empty()) << end;
        EXPECT_EQ(std::get<event::Title>(evs[0]).title, "t") << end;
    }
    EXPECT_TRUE(scan("\x1b]2;unterminated").empty());
}

// A payload of `n` bytes for one OSC number and what it must give at the cap.
struct CapCase {
    const char* name;
    std::string prefix;  // "NUMBER;"
    std::function<std::string(size_t)> payload;
};

std::string repeat(std::string_view unit, size_t n) {
    std::string s;
    while (s.size() + unit.size() <= n) s += unit;
    return s;
}

TEST(OscScanner, PayloadCapsHoldExactlyAtTheLimit) {
    const CapCase cases[] = {
        {"title", "2;", [](size_t n) { return std::string(n, 'x'); }},
        {"cwd", "7;", [](size_t n) { return "file://h/" + std::string(n - 9, 'a'); }},
        {"marks", "133;", [](size_t n) { return "C;" + std::string(n - 2, 'x'); }},
        {"pointer", "22;", [](size_t n) { return std::string(n - 7, ' ') + "pointer"; }},
        {"notify99", "99;", [](size_t n) { return ";" + std::string(n - 1, 'x'); }},
        {"clipboard", "52;",
         [](size_t n) {
             // "abc;" then base64 groups; one more byte breaks the last group.
             std::string s = "abc;" + repeat("QUFB", n - 4);
             return s + std::string(n - s.size(), '=');
         }},
    };
    const std::pair<const char*, size_t> caps[] = {{"title", 4096},    {"cwd", 4096},
                                                   {"marks", 4096},    {"pointer", 4096},
                                                   {"notify99", 8192}, {"clipboard", 1048576}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const size_t cap = caps[i].second;
        const std::string at = cases[i].payload(cap);
        ASSERT_EQ(at.size(), cap) << cases[i].name;
        EXPECT_TRUE(one(cases[i].prefix + at).has_value()) << cases[i].name << " at the cap";
        EXPECT_FALSE(one(cases[i].prefix + at + "x").has_value()) << cases[i].name << " over";
    }
}

TEST(OscScanner, OverCapStringReleasesItsBufferAtOnce) {
    OscScanner s(Interest{ALL});
    s.feed(base::as_bytes("\x1b]52;c;"));
    s.feed(base::as_bytes(std::string(CLIPBOARD_CAP, 'A')));
    EXPECT_LT(s.collector().buffer_capacity(), DEFAULT_CAP);
    s.feed(base::as_bytes("AAAA\a\x1b]2;after\a"));
    auto evs = s.drain();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(std::get<event::Title>(evs[0]).title, "after");
}

TEST(OscScanner, LargeStoreDoesNotKeepItsBuffer) {
    OscScanner s(Interest{ALL});
    s.feed(base::as_bytes("\x1b]52;c;" + repeat("aGlo", 100000) + "\a"));
    EXPECT_EQ(s.drain().size(), 1u);
    EXPECT_LE(s.collector().buffer_capacity(), DEFAULT_CAP);
}

// Streams whose events must not depend on where the chunks are cut.
const std::string SPLIT_STREAMS[] = {
    "plain \x1b]2;caf\xc3\xa9 \xe2\x82\xac\x1b\\text\x1b]7;file:///tmp/x%20y\a",
    "\x1b]99;i=a:d=0;Title\x1b\\\x1b]99;i=a:p=body;Body\a\x1b]777;notify;T;B\x1b\\",
    "\x1b]7501;state=working:progress=40:app=make\a\x1b"
    "c\x1b]133;D;1\a",
    "\x1b]633;E;echo\\x3bhi;nonce\a\x1b]633;C\a\x1b]1337;SetUserVar=k=aGk\x1b\\",
    "\x1b]22;>wait,,hand\a\x1b]22;<\a\x1b]9;4;1;50\x1b\\\x1b]52;c;aGk=\x18",
    "\x1b[31m\xf0\x9f\x98\x80\x1bP+q544E\x1b\\\x1b]2;\xe4\xb8\xad\x1a\x1b]2;x\x1b]2;y\a",
};

TEST(OscScanner, ChunkSplittingGivesTheSameEvents) {
    for (const auto& stream : SPLIT_STREAMS) {
        const auto whole = scan(stream);
        ASSERT_FALSE(whole.empty()) << stream;
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            for (bool tracking : {false, true}) {
                OscScanner s =
                    tracking ? OscScanner::tracking_text(Interest{ALL}) : OscScanner(Interest{ALL});
                s.feed(base::as_bytes(std::string_view(stream).substr(0, cut)));
                auto evs = s.drain();
                s.feed(base::as_bytes(std::string_view(stream).substr(cut)));
                for (auto& e : s.drain()) evs.push_back(std::move(e));
                EXPECT_EQ(evs, whole) << "cut at " << cut << " in " << stream;
            }
        }
        OscScanner bytewise = OscScanner::tracking_text(Interest{ALL});
        for (char c : stream) bytewise.feed(base::as_bytes(std::string_view(&c, 1)));
        EXPECT_EQ(bytewise.drain(), whole) << stream;
    }
}

TEST(OscScanner, DrainEmptiesTheList) {
    OscScanner s(Interest{ALL});
    s.feed(
        base::as_bytes("\x1b]2;a\a\x1b"
                       "c"));
    auto evs = s.drain();
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[1], OscEvent{event::Reset{}});
    EXPECT_TRUE(s.drain().empty());
}

TEST(OscScanner, FullResetOnlyWithoutIntermediates) {
    EXPECT_EQ(scan("\x1b"
                   "c"),
              std::vector<OscEvent>{event::Reset{}});
    EXPECT_EQ(scan("\x1b\x1b"
                   "c"),
              std::vector<OscEvent>{event::Reset{}});  // ESC ESC is one
    EXPECT_TRUE(scan("\x1b#c").empty());
    EXPECT_TRUE(scan("\x1b[c").empty());
    EXPECT_TRUE(scan("c").empty());
}

TEST(OscScanner, InterestDecidesWhatIsRead) {
    struct Case {
        uint16_t interest;
        const char* body;
        bool gives;
    };
    const Case cases[] = {
        {ALL & ~Interest::CWD, "7;file:///tmp", false},
        {ALL & ~Interest::CWD, "9;9;C:\\x", false},
        {ALL & ~Interest::CWD, "9;hello", true},
        {Interest::NOTIFY, "9;9;C:\\x", false},  // never a notification
        {Interest::NOTIFY, "9;4;1;5", false},
        {Interest::PROGRESS, "9;4;1;5", true},
        {Interest::PROGRESS, "9;hello", false},
        {Interest::CWD, "9;9;C:\\x", true},
        {Interest::TERMINAL, "2;title", false},
        {Interest::TERMINAL, "52;c;aGk=", false},
        {Interest::TERMINAL, "7501;state=idle", true},
        {Interest::PROJECTION, "22;text", true},
        {Interest::PROJECTION, "99;;hi", true},
        {Interest::PROJECTION, "133;A", false},
        {Interest::PROJECTION, "7501;state=idle", false},
        {Interest::MARKS, "633;A", true},
        {Interest::MARKS, "633;P;Cwd=/x", false},
        {Interest::CWD, "633;A", false},
        {Interest::CWD, "633;P;Cwd=/x", true},
        {Interest::CWD, "1337;SetUserVar=a=aGk=", false},
        {Interest::USER_VARS, "1337;CurrentDir=/x", false},
        {Interest::USER_VARS, "1337;SetUserVar=a=aGk=", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(one(c.body, c.interest).has_value(), c.gives) << c.body << " / " << c.interest;
}

TEST(OscScanner, WorkingDirectoryForms) {
    struct Case {
        const char* body;
        std::optional<std::string> path;
        const char* raw;
    };
    const Case cases[] = {
        {"7;file:///C:/Users/x%20y", "C:/Users/x y", "file:///C:/Users/x%20y"},
        {"7;file://host/home/a", "/home/a", "file://host/home/a"},
        {"7;file://host/", "/", "file://host/"},
        {"7;file:///a%2x%zz%41", "/a%2x%zzA", "file:///a%2x%zz%41"},
        {"7;file://host", std::nullopt, ""},
        {"7;FILE:///x", std::nullopt, ""},
        {"7;/plain/path", std::nullopt, ""},
        {"9;9;\"C:\\work\"", "C:\\work", "9;\"C:\\work\""},
        {"9;9;Microsoft.PowerShell.Core\\FileSystem::\\\\server\\share", "\\\\server\\share",
         "9;Microsoft.PowerShell.Core\\FileSystem::\\\\server\\share"},
        {"9;9;Microsoft.PowerShell.Core\\FileSystem::C:\\work", "C:\\work",
         "9;Microsoft.PowerShell.Core\\FileSystem::C:\\work"},
        {"9;9;Registry::HKEY_CURRENT_USER", std::nullopt, ""},
        {"9;9;::x", std::nullopt, ""},
        {"9;9;C:\\a::b", "C:\\a::b", "9;C:\\a::b"},
        {"9;9;\\\\?\\UNC\\srv\\s", "\\\\srv\\s", "9;\\\\?\\UNC\\srv\\s"},
        {"9;9;\\\\?\\C:\\x", "C:\\x", "9;\\\\?\\C:\\x"},
        {"9;9;abc:/x", std::nullopt, ""},
        {"9;9;C:", "C:", "9;C:"},
        {"9;9; file:///tmp ", "/tmp", "9; file:///tmp "},
        {"9;9;  ", std::nullopt, ""},
        {"1337;CurrentDir= /tmp ", "/tmp", "1337;CurrentDir= /tmp "},
        {"1337;CurrentDir=", std::nullopt, ""},
        {"1337;CurrentDir=/a\xc2\x85"
         "b",
         std::nullopt, ""},  // a C1 control
        {"1337;currentdir=/x", std::nullopt, ""},
        {"633;P;Cwd=C:\\x5cwork", "C:\\work", "633;P;Cwd=C:\\x5cwork"},
        {"633;P;Other=1;Cwd=/x", std::nullopt, ""},
        {"633;P", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto ev = one_as<event::Cwd>(c.body);
        ASSERT_EQ(ev.has_value(), c.path.has_value()) << c.body;
        if (ev) {
            EXPECT_EQ(ev->path, *c.path) << c.body;
            EXPECT_EQ(ev->raw, c.raw) << c.body;
        }
    }
}

TEST(OscScanner, ClipboardStores) {
    const std::tuple<const char*, const char*, const char*> ok[] = {
        {"52;;aGk=", "c", "hi"},
        {"52;p;aGk=", "p", "hi"},
        {"52;c;", "c", ""},
    };
    for (auto [body, sel, text] : ok) {
        auto ev = one_as<event::Clipboard>(body);
        ASSERT_TRUE(ev) << body;
        EXPECT_EQ(ev->selection, sel);
        EXPECT_EQ(ev->text, text);
    }
    const char* none[] = {"52;c;?", "52;;aGk", "52;c;aG k=", "52;c;/w==", "52;c", "52;c;aGl="};
    for (const char* body : none) EXPECT_FALSE(one(body).has_value()) << body;
}

TEST(OscScanner, UserVariables) {
    const std::string name64(64, 'n');
    const std::string euro_2100 = base::base64::encode(repeat("\xe2\x82\xac", 2100));
    struct Case {
        std::string body;
        std::optional<std::pair<std::string, std::string>> want;
    };
    const Case cases[] = {
        {"1337;SetUserVar=a.b-c_1=aGk", std::pair{"a.b-c_1", "hi"}},
        {"1337;SetUserVar=a=aGk=", std::pair{"a", "hi"}},
        {"1337;SetUserVar=a= a G\tk = ", std::pair{"a", "hi"}},
        {"1337;SetUserVar=e=", std::pair{"e", ""}},
        {"1337;SetUserVar=" + name64 + "=aGk=", std::pair{name64, "hi"}},
        {"1337;SetUserVar=" + name64 + "n=aGk=", std::nullopt},
        {"1337;SetUserVar=a b=aGk=", std::nullopt},
        {"1337;SetUserVar==aGk=", std::nullopt},
        {"1337;SetUserVar=a", std::nullopt},
        {"1337;SetUserVar=a=/w", std::nullopt},   // not UTF-8
        {"1337;SetUserVar=a=aGl", std::nullopt},  // stray bits
        {"1337;SetUserVar=e=" + euro_2100, std::pair{"e", repeat("\xe2\x82\xac", 1024)}},
    };
    for (const auto& c : cases) {
        auto ev = one_as<event::UserVar>(c.body);
        ASSERT_EQ(ev.has_value(), c.want.has_value()) << c.body;
        if (ev) {
            EXPECT_EQ(ev->name, c.want->first);
            EXPECT_EQ(ev->value, c.want->second);
        }
    }
}

}  // namespace
}  // namespace brisel_vt::osc
