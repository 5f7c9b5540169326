#include "brisel_vt/notify.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "osc_test_util.hpp"

namespace brisel_vt::osc {
namespace {

using namespace testing;

TEST(Notify, Osc9AndOsc777) {
    const std::pair<std::string, std::optional<Notification>> cases[] = {
        {"9;Build finished", Notification{"", "Build finished"}},
        {"9; padded ", Notification{"", " padded "}},
        {"9;1;x", std::nullopt},
        {"9;12;", std::nullopt},
        {"9;12", Notification{"", "12"}},
        {"9;x1;y", Notification{"", "x1;y"}},
        {"9;   ", std::nullopt},
        {"9;", std::nullopt},
        {"777;notify;Done;All 3 tests passed", Notification{"Done", "All 3 tests passed"}},
        {"777;notify;Title only", Notification{"Title only", ""}},
        {"777;notify;T;a;b", Notification{"T", "a;b"}},
        {"777;notify; ;body", Notification{" ", "body"}},
        {"777;notify; ; ", std::nullopt},
        {"777;notify;", std::nullopt},
        {"777;Notify;x", std::nullopt},
        {"777;notif", std::nullopt},
        {"777;other;x;y", std::nullopt},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(one_as<Notification>(body), want) << body;
}

TEST(Notify, DeclaredTelemetry) {
    const std::pair<std::string, std::optional<Telemetry>> cases[] = {
        {"brisel;ctx=42;tok=12000", Telemetry{12000, 42}},
        {"brisel;ctx=101", std::nullopt},
        {"brisel;ctx=100", Telemetry{std::nullopt, 100}},
        {"brisel;ctx=50;ctx=x", Telemetry{std::nullopt, 50}},
        {"brisel;ctx=50;ctx=7", Telemetry{std::nullopt, 7}},
        {"brisel; tok = +7 ", Telemetry{7, std::nullopt}},
        {"brisel;tok=18446744073709551615", Telemetry{UINT64_MAX, std::nullopt}},
        {"brisel;tok=18446744073709551616", std::nullopt},
        {"brisel;tok=-1;ctx=+", std::nullopt},
        {"brisel;tok=;ctx=256", std::nullopt},
        {"brisel;tok;ctx", std::nullopt},
        {"brisel;other=1;ctx=0", Telemetry{std::nullopt, 0}},
        {"brisel;", std::nullopt},
        {"Brisel;ctx=1", std::nullopt},
    };
    for (const auto& [payload, want] : cases)
        EXPECT_EQ(one_as<Telemetry>("777;" + payload), want) << payload;
}

// Feeds OSC 99 payloads to one scanner; answers the events of each.
std::vector<std::optional<OscEvent>> feed99(OscScanner& s, const std::vector<std::string>& parts) {
    std::vector<std::optional<OscEvent>> out;
    for (const auto& p : parts) {
        s.feed(base::as_bytes(osc("99;" + p)));
        auto evs = s.drain();
        out.push_back(evs.empty() ? std::nullopt : std::optional(evs[0]));
    }
    return out;
}

TEST(Notify, KittyNotificationsAssembleByIdentifier) {
    using Ev = std::optional<OscEvent>;
    struct Case {
        std::vector<std::string> parts;
        std::vector<Ev> want;
    };
    const Case cases[] = {
        {{";Hello"}, {Notification{"Hello", ""}}},
        {{"i=a1:d=0;Title", "i=a1:p=body;Body text"},
         {std::nullopt, Notification{"Title", "Body text"}}},
        {{"i=x:e=1;SGVs bG8="}, {Notification{"Hello", ""}}},
        {{"i=x:e=1:d=0;SGk=", "i=x:e=1;***", "i=x;"},
         {std::nullopt, std::nullopt, Notification{"Hi", ""}}},
        {{"i=q:p=?;"}, {NotifyQuery{"q"}}},
        {{"p=?;"}, {NotifyQuery{""}}},
        {{"i=a b!c:d=0;x", "i=abc;"}, {std::nullopt, Notification{"x", ""}}},
        {{"d=0;a", "d=1;b"}, {std::nullopt, Notification{"ab", ""}}},
        {{"d=00;a"}, {Notification{"a", ""}}},  // a longer value means done
        {{"d=0:d=1;a"}, {Notification{"a", ""}}},
        {{"dd=0;a"}, {Notification{"a", ""}}},  // two-letter keys are ignored
        {{"i=n:p=icon;x"}, {std::nullopt}},
        {{"i=n:d=0;  ", "i=n;"}, {std::nullopt, std::nullopt}},
        {{"i=c;a\xc2\x85"
          "b"},
         {Notification{"ab", ""}}},
        {{"no separator"}, {std::nullopt}},
        {{"i=z;"}, {std::nullopt}},
    };
    for (const auto& c : cases) {
        OscScanner s(Interest{Interest::NOTIFY});
        EXPECT_EQ(feed99(s, c.parts), c.want) << c.parts[0];
    }
}

TEST(Notify, AtMostEightPendingNotes) {
    OscScanner s(Interest{Interest::NOTIFY});
    std::vector<std::string> parts;
    for (int i = 1; i <= 9; ++i) parts.push_back("i=" + std::to_string(i) + ":d=0;t");
    feed99(s, parts);
    const auto& pending = s.collector().pending_notes();
    ASSERT_EQ(pending.size(), NoteAssembler::MAX_NOTES);
    EXPECT_EQ(pending.front().identifier, "2");
    EXPECT_EQ(pending.back().identifier, "9");
}

TEST(Notify, LongPartsAreCutOnACharacter) {
    OscScanner s(Interest{Interest::NOTIFY});
    std::string euros;
    for (int i = 0; i < 2000; ++i) euros += "\xe2\x82\xac";
    const std::string id(80, 'i');
    auto got = feed99(s, {"i=" + id + ":d=0;" + euros.substr(0, 4500), "i=" + id + ";"});
    ASSERT_TRUE(got[1]);
    const auto& n = std::get<Notification>(*got[1]);
    EXPECT_EQ(n.title.size(), 4095u);  // 1365 whole characters
    EXPECT_TRUE(base::utf8::is_valid(n.title));
}

}  // namespace
}  // namespace brisel_vt::osc
