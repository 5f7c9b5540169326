#include "brisel_vt/status.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "osc_test_util.hpp"

namespace brisel_vt::osc {
namespace {

using namespace testing;

std::optional<StatusReport> report(std::string_view payload) {
    auto ev = one_as<event::Status>("7501;" + std::string(payload));
    if (!ev) return std::nullopt;
    return ev->report;
}

std::string b64(std::string_view s) {
    return base::base64::encode(s);
}

StatusReport make(std::optional<std::string> id, StatusState state) {
    StatusReport r;
    r.id = std::move(id);
    r.state = state;
    return r;
}

TEST(StatusReport, ReadsTheFields) {
    auto r = report("state=working:progress=40:app=make");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->id);
    EXPECT_EQ(r->state, StatusState::Working);
    EXPECT_EQ(r->progress, 40);
    EXPECT_EQ(r->app, "make");

    r = report(" state = blocked : kind=question :id=a/b:title=" + b64("Tests") +
               ":msg=" + b64("Waiting for you"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, "a/b");
    EXPECT_EQ(r->kind, BlockReason::Question);
    EXPECT_EQ(r->title, "Tests");
    EXPECT_EQ(r->msg, "Waiting for you");

    EXPECT_EQ(one("7501;?"), OscEvent{event::StatusQuery{}});
    EXPECT_FALSE(one("7501;??").has_value());
}

TEST(StatusReport, FieldRules) {
    const std::string t193 = b64(std::string(193, 't'));
    const std::string t257(257, 'A');
    struct Case {
        std::string payload;
        bool kept;
        std::function<bool(const StatusReport&)> check;
    };
    auto no_progress = [](const StatusReport& r) { return !r.progress; };
    const Case cases[] = {
        {"state=blocked:kind=question", true,
         [](auto& r) { return r.kind == BlockReason::Question; }},
        {"state=working:kind=question", true, [](auto& r) { return !r.kind; }},
        {"state=blocked:kind=later", true, [](auto& r) { return !r.kind; }},
        {"state=blocked:progress=100", true, [](auto& r) { return r.progress == 100; }},
        {"state=working:progress=101", true, no_progress},
        {"state=working:progress=-1", true, no_progress},
        {"state=working:progress=40%", true, no_progress},
        {"state=working:progress=256", true, no_progress},
        {"state=working:progress=+4", true, no_progress},
        {"state=working:progress=", true, no_progress},
        {"state=idle:progress=40", true, no_progress},
        {"state=done:state=error", true, [](auto& r) { return r.state == StatusState::Error; }},
        {"state=busy", false, nullptr},
        {"progress=4", false, nullptr},
        {"state=Working", false, nullptr},
        {"state=working:averyveryverylongkey=1", false, nullptr},
        {"state=working:sixteenletterkey=1", true, nullptr},
        {"state=working:Key=1", true, nullptr},
        {"state=working:foo=bar", true, nullptr},
        {"state=working:novalue", true, nullptr},
        {"state=working:=x", true, nullptr},
        {"id=a/b/c/d/e/f/g/h:state=idle", true, [](auto& r) { return r.id == "a/b/c/d/e/f/g/h"; }},
        {"id=a/b/c/d/e/f/g/h/i:state=idle", false, nullptr},
        {"id=a//b:state=idle", false, nullptr},
        {"id=:state=idle", false, nullptr},
        {"id=" + std::string(129, 'a') + ":state=idle", false, nullptr},
        {"id=" + std::string(33, 'a') + ":state=idle", false, nullptr},
        {"id=" + std::string(32, 'a') + "/" + std::string(32, 'b') + ":state=idle", true, nullptr},
        {"id=a,b:state=idle", false, nullptr},
        {"id=x y:state=idle", true, [](auto& r) { return !r.id; }},
        {"state=idle:app=" + std::string(33, 'a'), false, nullptr},
        {"state=idle:app=" + std::string(32, 'a'), true, [](auto& r) { return r.app.has_value(); }},
        {"state=idle:app=a+b", true, [](auto& r) { return r.app == "a+b"; }},
        {"state=idle:app=a b", true, [](auto& r) { return !r.app; }},
        {"state=idle:app=a/b", true, [](auto& r) { return !r.app; }},
        {"state=idle:app=", true, [](auto& r) { return !r.app; }},
        {"state=idle:title=" + t257, false, nullptr},
        {"state=idle:title=" + t193, false, nullptr},
        {"state=idle:title=" + b64(std::string(192, 't')), true,
         [](auto& r) { return r.title == std::string(192, 't'); }},
        {"state=idle:title=" + b64("a\tb"), false, nullptr},
        {"state=idle:title=" + b64("a\xc2\x85"), false, nullptr},
        {"state=idle:title=" + b64("\xff"), false, nullptr},
        {"state=idle:title=***", true, nullptr},  // "*" is no value character: skipped
        {"state=idle:title=aGk", true, [](auto& r) { return r.title == "hi"; }},
        {"state=idle:title=aGl", false, nullptr},
        {"state=idle:title=" + b64("   "), true, [](auto& r) { return r.title == "   "; }},
        {"state=idle:title=" + b64("\xe2\x80\xae"), true, [](auto& r) { return !r.title; }},
        {"state=idle:title=" + b64("a\xe2\x81\xa6"
                                   "b"),
         true, [](auto& r) { return r.title == "ab"; }},
        {"state=idle:title=", true, [](auto& r) { return !r.title; }},
        {"state=idle:msg=" + b64(std::string(2048, 'm')), true,
         [](auto& r) { return r.msg->size() == 2048; }},
        {"state=idle:msg=" + b64(std::string(2049, 'm')), false, nullptr},
        {"state=idle:" + std::string(4087 - 11, 'x'), true, nullptr},
        {"state=idle:" + std::string(4088 - 11, 'x'), false, nullptr},
    };
    for (const auto& c : cases) {
        auto r = report(c.payload);
        ASSERT_EQ(r.has_value(), c.kept) << c.payload.substr(0, 80);
        if (r && c.check) {
            EXPECT_TRUE(c.check(*r)) << c.payload.substr(0, 80);
        }
    }
}

TEST(StatusReport, WritesBackWhatReadsTheSame) {
    StatusReport full;
    full.id = "build/step-1";
    full.state = StatusState::Blocked;
    full.kind = BlockReason::Auth;
    full.progress = 7;
    full.app = "cargo";
    full.title = "Sign in";
    full.msg = "Waiting for a token \xe2\x9c\x93";
    const StatusReport cases[] = {make(std::nullopt, StatusState::Idle), full,
                                  make("x", StatusState::Clear)};
    for (const auto& r : cases) {
        base::Bytes out;
        r.write_osc(out);
        auto back = scan(base::as_text(out));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(std::get<event::Status>(back[0]).report, r);
    }
    base::Bytes out;
    make(std::nullopt, StatusState::Working).write_osc(out);
    EXPECT_EQ(base::as_text(out), "\x1b]7501;state=working\x1b\\");
}

TEST(StatusRecords, ApplyAnswersWhetherTheRootChanged) {
    StatusRecords list;
    auto working = *report("state=working:progress=40:app=make");
    EXPECT_TRUE(list.apply(working));
    EXPECT_FALSE(list.apply(working));
    EXPECT_FALSE(list.apply(make("sub", StatusState::Working)));
    EXPECT_TRUE(list.apply(make(std::nullopt, StatusState::Done)));
    ASSERT_NE(list.root(), nullptr);
    EXPECT_EQ(list.root()->state, StatusState::Done);
    EXPECT_EQ(list.records().size(), 2u);
    EXPECT_TRUE(list.apply(make(std::nullopt, StatusState::Clear)));
    EXPECT_TRUE(list.records().empty());
    EXPECT_FALSE(list.apply(make(std::nullopt, StatusState::Clear)));
}

TEST(StatusRecords, ClearRemovesATaskAndItsSubTasks) {
    StatusRecords list;
    for (const char* id : {"a", "a/b", "ab"}) list.apply(make(id, StatusState::Working));
    list.apply(make(std::nullopt, StatusState::Idle));
    EXPECT_FALSE(list.apply(make("a", StatusState::Clear)));
    ASSERT_EQ(list.records().size(), 2u);
    EXPECT_EQ(list.records()[0].id, "ab");
    EXPECT_FALSE(list.records()[1].id);
    EXPECT_TRUE(list.apply(make(std::nullopt, StatusState::Clear)));
    EXPECT_TRUE(list.records().empty());
}

TEST(StatusRecords, KeepsOneRecordPerIdNewestLast) {
    StatusRecords list;
    list.apply(make("a", StatusState::Working));
    list.apply(make("b", StatusState::Working));
    list.apply(make("a", StatusState::Done));
    ASSERT_EQ(list.records().size(), 2u);
    EXPECT_EQ(list.records()[0].id, "b");
    EXPECT_EQ(list.records()[1].state, StatusState::Done);
}

TEST(StatusRecords, HoldsTheNewest256) {
    StatusRecords list;
    list.apply(make(std::nullopt, StatusState::Working));
    for (int i = 0; i < 300; ++i) list.apply(make("t" + std::to_string(i), StatusState::Working));
    ASSERT_EQ(list.records().size(), StatusRecords::MAX_RECORDS);
    EXPECT_EQ(list.records().front().id, "t44");
    EXPECT_EQ(list.records().back().id, "t299");
    EXPECT_EQ(list.root(), nullptr);  // the oldest went, root or not
}

TEST(StatusRecords, PromptDropsBusyRecords) {
    StatusRecords list;
    list.apply(make(std::nullopt, StatusState::Working));
    list.apply(make("q", StatusState::Blocked));
    list.apply(make("d", StatusState::Done));
    EXPECT_TRUE(list.prompt());
    EXPECT_EQ(list.root(), nullptr);
    ASSERT_EQ(list.records().size(), 1u);
    EXPECT_EQ(list.records()[0].id, "d");

    StatusRecords done;
    done.apply(make(std::nullopt, StatusState::Done));
    EXPECT_FALSE(done.prompt());
    EXPECT_TRUE(done.reset());
    EXPECT_FALSE(done.reset());
}

TEST(Progress, ParsesConEmuText) {
    const std::pair<const char*, ProgressUpdate> cases[] = {
        {"4;1;50", Progress{50, ProgressKind::Normal}},
        {"4;1", Progress{0, ProgressKind::Normal}},
        {"4;1;150", Progress{100, ProgressKind::Normal}},
        {"4;2", Progress{std::nullopt, ProgressKind::Error}},
        {"4;2;30", Progress{30, ProgressKind::Error}},
        {"4;3;70", Progress{std::nullopt, ProgressKind::Indeterminate}},
        {"4;4;0", Progress{std::nullopt, ProgressKind::Paused}},
        {"4;4;+9;x", Progress{9, ProgressKind::Paused}},
        {"4;1;4294967295", Progress{100, ProgressKind::Normal}},
        {"4;0", ProgressClear{}},
        {"4", ProgressClear{}},
        {"4;", ProgressClear{}},
        {"4;5;1", std::monostate{}},
        {"4;1;x", std::monostate{}},
        {"4;+", std::monostate{}},
        {"4;-1", std::monostate{}},
        {"4;0;x", std::monostate{}},
        {"4;1;4294967296", std::monostate{}},
        {"4x", std::monostate{}},
        {"", std::monostate{}},
        {" 4; 1 ; 20 ", std::monostate{}},
        {"4; 1 ; 20 ", Progress{20, ProgressKind::Normal}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_progress(text), want) << text;
}

TEST(Progress, TextComesFromOsc9) {
    auto ev = one_as<event::Progress>(
        "9;4;1;\xc2\x85"
        "50");
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->text, "4;1;50");
    ev = one_as<event::Progress>("9;4;" + std::string(300, '1'));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->text.size(), 256u);
    // "4" alone is no progress text; with notifications asked for it is one.
    EXPECT_FALSE(one("9;4", Interest::PROGRESS));
    EXPECT_EQ(one("9;4", Interest::NOTIFY), (OscEvent{Notification{"", "4"}}));
}

}  // namespace
}  // namespace brisel_vt::osc
