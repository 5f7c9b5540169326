#include <gtest/gtest.h>

#include "brisel_mux/serve/session/session.hpp"
#include "session_fixture.hpp"

namespace brisel_mux::serve::session {
namespace {

using base::json::Json;
using testing::describe;
using testing::new_pane;

Json doc(const char* text) {
    return Json::parse(text);
}

TEST(Fingerprint, FollowsTheShapeOnly) {
    const char* base_doc = R"({"spaces":[{"id":"s1","label":"a","tabs":["t1","t2"]}],
        "panes":[{"id":"p1","label":"x","cwd":"/a"},{"id":"p2"}]})";
    const uint64_t base = Session::fingerprint(doc(base_doc));
    const struct {
        const char* name;
        const char* document;
        bool same;
    } cases[] = {
        {"another folder", R"({"spaces":[{"id":"s1","label":"a","tabs":["t1","t2"]}],
            "panes":[{"id":"p1","label":"x","cwd":"/b"},{"id":"p2"}]})",
         true},
        {"a title and extra keys", R"({"format":"f","spaces":[{"id":"s1","label":"a",
            "tabs":["t1","t2"],"cwd":"/w"}],"panes":[{"id":"p1","label":"x","title":"T"},
            {"id":"p2","agent":"a"}]})",
         true},
        {"tabs swapped", R"({"spaces":[{"id":"s1","label":"a","tabs":["t2","t1"]}],
            "panes":[{"id":"p1","label":"x","cwd":"/a"},{"id":"p2"}]})",
         false},
        {"label null beside no label", R"({"spaces":[{"id":"s1","label":"a","tabs":["t1","t2"]}],
            "panes":[{"id":"p1","label":"x","cwd":"/a"},{"id":"p2","label":null}]})",
         false},
        {"a pane renamed", R"({"spaces":[{"id":"s1","label":"a","tabs":["t1","t2"]}],
            "panes":[{"id":"p1","label":"y","cwd":"/a"},{"id":"p2"}]})",
         false},
        {"a Space added", R"({"spaces":[{"id":"s1","label":"a","tabs":["t1","t2"]},
            {"id":"s2","label":"b","tabs":[]}],"panes":[{"id":"p1","label":"x","cwd":"/a"},
            {"id":"p2"}]})",
         false},
        {"a number for a text id", R"({"spaces":[{"id":"s1","label":"a","tabs":["t1","t2"]}],
            "panes":[{"id":"p1","label":"x"},{"id":2}]})",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Session::fingerprint(doc(c.document)) == base, c.same) << c.name;
    }
}

// The fed bytes pinned: a text is its compact JSON and 0xFF, an optional
// one a little-endian discriminant first.
TEST(Fingerprint, FeedsDocumentedBytes) {
    std::vector<uint8_t> fed;
    const auto put = [&](std::string_view text) {
        fed.insert(fed.end(), text.begin(), text.end());
        fed.push_back(0xFF);
    };
    const auto present = [&](std::string_view text) {
        fed.insert(fed.end(), {1, 0, 0, 0, 0, 0, 0, 0});
        put(text);
    };
    present(R"("s1")");
    fed.insert(fed.end(), {0, 0, 0, 0, 0, 0, 0, 0});  // no label
    put(R"("t1")");
    present(R"("p1")");
    present("null");
    EXPECT_EQ(Session::fingerprint(doc(R"({"spaces":[{"id":"s1","tabs":["t1"]}],
                                          "panes":[{"id":"p1","label":null}]})")),
              base::siphash13(fed));
    EXPECT_EQ(Session::fingerprint(doc("[]")), base::siphash13({}));
    EXPECT_EQ(Session::fingerprint(doc(R"({"spaces":3,"panes":{}})")), base::siphash13({}));
}

TEST(Session, PaneCount) {
    EXPECT_EQ(Session::pane_count(doc(R"({"panes":[1,2]})")), 2u);
    EXPECT_EQ(Session::pane_count(doc(R"({"panes":{}})")), std::nullopt);
    EXPECT_EQ(Session::pane_count(doc("[]")), std::nullopt);
}

TEST(Session, UndoBringsTheModelBackButNotTheIds) {
    Session s(IdBook::in_memory("u-1"));
    const std::string space = s.add_space(std::nullopt, std::nullopt).value();
    const std::string tab = s.add_tab(space, std::nullopt, new_pane(s)).value();
    s.spaces[0].checkout_folder = "/old";
    const std::string before = describe(s);
    UndoPoint point = s.undo_point();

    const std::string tab2 = s.add_tab(space, std::nullopt, new_pane(s)).value();
    const std::string added = s.tab_panes(tab2).front();
    const TokenChange change{"k", "v"};
    ASSERT_TRUE(patch_tokens(s.panes.at(added).tokens, "me", {&change, 1}, std::nullopt, 1));
    s.spaces[0].label = "renamed";
    s.spaces[0].checkout_folder = "/new";
    s.theme = Json{{"dark", true}};
    s.config_rev = 3;

    s.undo(std::move(point));
    EXPECT_EQ(describe(s), before);
    EXPECT_EQ(s.tab_panes(tab), std::vector<std::string>{"p1"});
    EXPECT_FALSE(s.theme);
    EXPECT_EQ(s.config_rev, 0u);
    // The checkout read is newer than the point and stays.
    EXPECT_EQ(s.spaces[0].checkout_folder, "/new");
    // Numbers handed out in between are not handed out again.
    EXPECT_EQ(s.add_tab(space, std::nullopt, new_pane(s)).value(), "t3");
    EXPECT_EQ(s.tab_panes("t3"), std::vector<std::string>{"p3"});
}

TEST(Session, NoteIntentOnlyOnAnEmptySession) {
    Session s(IdBook::in_memory("u-1"));
    const std::string space = s.add_space(std::nullopt, std::nullopt).value();
    ASSERT_TRUE(s.add_tab(space, std::nullopt, new_pane(s)));
    s.note_intent("pane.close", 10);
    EXPECT_FALSE(s.cleared);
    ASSERT_TRUE(s.detach("p1"));
    s.note_intent("pane.close", 11);
    EXPECT_EQ(s.cleared, (Cleared{"pane.close", 11}));
}

TEST(Session, NamedStored) {
    const struct {
        std::optional<std::string> word;
        const char* label;
        Named named;
    } cases[] = {
        {"rule", "x", Named::Rule},         {"hand", "12", Named::Hand},
        {"other", "", Named::Hand},         {std::nullopt, "12", Named::Rule},
        {std::nullopt, "a1", Named::Unset}, {std::nullopt, "", Named::Unset},
        {std::nullopt, "١", Named::Unset},
    };
    for (const auto& c : cases) EXPECT_EQ(named_stored(c.word, c.label), c.named) << c.label;
}

TEST(Session, SpaceTree) {
    Space s;
    EXPECT_EQ(s.tree(), std::nullopt);
    s.pending = PendingWorktree{"b", std::nullopt, 1, 2};
    EXPECT_EQ(s.tree(), std::nullopt);
    s.pending->value = Json("pending");
    EXPECT_EQ(s.tree(), Json("pending"));
    s.worktree = Json("own");
    EXPECT_EQ(s.tree(), Json("own"));
}

TEST(Session, NowMs) {
    base::ManualClock clock(base::WallTime{} + std::chrono::microseconds(1'766'000'000'123'999));
    EXPECT_EQ(now_ms(clock), 1'766'000'000'123u);
    clock.set_wall(base::WallTime{} - std::chrono::seconds(1));
    EXPECT_EQ(now_ms(clock), 0u);
}

TEST(Session, NewPaneIdsNumbersTheKeeperPaneToo) {
    IdBook book = IdBook::in_memory("u-1");
    EXPECT_EQ(Session::new_pane_ids(book).value(), (std::pair<std::string, uint64_t>{"p1", 1}));
    EXPECT_EQ(Session::new_pane_ids(book).value(), (std::pair<std::string, uint64_t>{"p2", 2}));
}

}  // namespace
}  // namespace brisel_mux::serve::session
