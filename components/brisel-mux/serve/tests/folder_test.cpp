#include "brisel_mux/serve/folder.hpp"

#include <gtest/gtest.h>

namespace brisel_mux::serve::folder {
namespace {

using namespace std::chrono_literals;
using std::nullopt;

// The four fields of a pane's record that folder reads touch.
struct PaneFolders {
    std::optional<std::string> cwd;
    bool cwd_reported = false;
    std::optional<std::string> foreground_cwd;
    std::optional<std::string> agent_cwd;

    friend bool operator==(const PaneFolders&, const PaneFolders&) = default;
};

session::PaneRec record_with(const PaneFolders& f) {
    session::PaneRec rec("p1", "t1", 1, session::PaneKind::Shell);
    rec.cwd = f.cwd;
    rec.cwd_reported = f.cwd_reported;
    rec.foreground_cwd = f.foreground_cwd;
    rec.agent_cwd = f.agent_cwd;
    return rec;
}

PaneFolders folders_of(const session::PaneRec& rec) {
    return {rec.cwd, rec.cwd_reported, rec.foreground_cwd, rec.agent_cwd};
}

TEST(Folder, KeysAndSameFolder) {
    struct Case {
        const char* a;
        const char* b;
        const char* key_a;
        bool same;
    };
    const Case cases[] = {
        {"/a/b/", "/a/b", "/a/b", true},
        {"/a//b", "/a/b", "/a/b", true},
        {"/a/b//", "//a///b", "/a/b", true},
        {"/", "/", "/", true},
        {"//", "/", "/", true},
        {"/A", "/a", "/A", false},
        {"/a\\b", "/a/b", "/a\\b", false},
        {"/a\\", "/a", "/a\\", false},
        {"/Wörk", "/WÖRK", "/Wörk", false},
        {"", "/", "", false},
        {"a/", "a", "a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(folder_key(c.a), c.key_a);
        EXPECT_EQ(same_folder(c.a, c.b), c.same);
        EXPECT_EQ(same_folder(c.b, c.a), c.same);
    }
    EXPECT_EQ(long_name("/home/USER~1/x"), "/home/USER~1/x");
}

TEST(Folder, PlainFolderDropsTrailingSlashesButKeepsTheRoot) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"/a//b", "/a//b"},
        {"/", "/"},       {"///", "///"},    {"", ""},           {"/a\\", "/a\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_folder(c.in), c.out) << c.in;
}

TEST(Folder, ApplyAReadToThePanesRecord) {
    struct Case {
        const char* name;
        PaneFolders before;
        FolderReport report;
        PaneFolders after;
        bool changed;
    };
    const Case cases[] = {
        {"nothing new",
         {"/w", false, "/w/src", nullopt},
         {"/w/src", "/w", false},
         {"/w", false, "/w/src", nullopt},
         false},
        {"the shell moved",
         {"/w", false, nullopt, nullopt},
         {"/w/src", "/w/src", false},
         {"/w/src", false, "/w/src", nullopt},
         true},
        {"the shell's folder in another spelling keeps the record's",
         {"/w/src", false, nullopt, nullopt},
         {nullopt, "/w//src/", false},
         {"/w/src", false, nullopt, nullopt},
         false},
        {"letter case is another folder",
         {"/w/src", false, nullopt, nullopt},
         {nullopt, "/w/SRC", false},
         {"/w/SRC", false, nullopt, nullopt},
         true},
        {"a reported folder is left alone",
         {"/w", true, nullopt, nullopt},
         {nullopt, "/elsewhere", false},
         {"/w", true, nullopt, nullopt},
         false},
        {"a first shell folder",
         {nullopt, false, nullopt, nullopt},
         {nullopt, "/w", false},
         {"/w", false, nullopt, nullopt},
         true},
        {"no shell folder keeps cwd",
         {"/w", false, nullopt, nullopt},
         {nullopt, nullopt, false},
         {"/w", false, nullopt, nullopt},
         false},
        {"no foreground folder clears it",
         {"/w", false, "/w/src", nullopt},
         {nullopt, "/w", false},
         {"/w", false, nullopt, nullopt},
         true},
        {"an agent's folder",
         {"/w", false, "/w", nullopt},
         {"/w/app", "/w", true},
         {"/w", false, "/w/app", "/w/app"},
         true},
        {"an agent's folder in another spelling keeps the record's",
         {"/w", false, "/w/app", "/w/app"},
         {"/w/app/", "/w", true},
         {"/w", false, "/w/app/", "/w/app"},
         true},
        {"the agent's folder stays when the agent leaves",
         {"/w", false, "/w/app", "/w/app"},
         {"/w", "/w", false},
         {"/w", false, "/w", "/w/app"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session::PaneRec rec = record_with(c.before);
        EXPECT_EQ(apply(rec, c.report), c.changed);
        EXPECT_EQ(folders_of(rec), c.after);
    }
}

TEST(Folder, FollowAsksAtMostOnceASecondAndGivesUpAfterTenSeconds) {
    enum Op { Take, Settle };
    struct Step {
        base::Millis advance;  // before the step
        Op op;
        uint64_t key;
        bool asks;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a new pane is asked about at once", {{0ms, Take, 1, true}}},
        {"not again within the second, whatever the key",
         {{0ms, Take, 1, true},
          {0ms, Settle, 0, false},
          {999ms, Take, 2, false},
          {1ms, Take, 2, true}}},
        {"never while an answer is outstanding",
         {{0ms, Take, 1, true}, {5s, Take, 2, false}, {4s, Take, 3, false}}},
        {"an answer outstanding ten seconds is given up, even under the same key",
         {{0ms, Take, 1, true}, {9999ms, Take, 1, false}, {1ms, Take, 1, true}}},
        {"after an answer, the same key is never asked again",
         {{0ms, Take, 7, true},
          {200ms, Settle, 0, false},
          {1h, Take, 7, false},
          {0ms, Take, 8, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock clock;
        Follow follow;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            clock.advance(s.advance);
            if (s.op == Settle) {
                follow.pending = false;
                continue;
            }
            EXPECT_EQ(follow.take(clock.now(), s.key), s.asks);
            if (s.asks) {
                EXPECT_TRUE(follow.pending);
                EXPECT_EQ(follow.at, clock.now());
                EXPECT_EQ(follow.key, s.key);
            }
        }
    }
}

TEST(Folder, FollowNeverSeesTimeRunBackwards) {
    base::ManualClock clock;
    Follow follow;
    const auto later = clock.now() + 20s;
    ASSERT_TRUE(follow.take(later, 1));
    EXPECT_FALSE(follow.take(clock.now(), 2));
    EXPECT_TRUE(follow.pending);
}

TEST(Folder, FoldersKeepOneFollowPerPane) {
    base::ManualClock clock;
    Folders folders;
    EXPECT_TRUE(folders.take(5, clock.now(), 1));
    EXPECT_TRUE(folders.take(6, clock.now(), 1));
    clock.advance(2s);
    EXPECT_FALSE(folders.take(5, clock.now(), 2));  // still pending

    folders.settled(5);
    folders.settled(99);  // a pane never asked about
    EXPECT_TRUE(folders.take(5, clock.now(), 2));
    EXPECT_FALSE(folders.take(6, clock.now(), 2));

    folders.forget(6);
    EXPECT_TRUE(folders.take(6, clock.now(), 2));  // asked about as a new pane

    folders.asks += 3;
    folders.reads += 5;
    EXPECT_EQ(base::json::dump(folders.info()), R"({"asks":3,"reads":5})");
}

}  // namespace
}  // namespace brisel_mux::serve::folder
