#include <gtest/gtest.h>

#include "brisel_mux/serve/session/session.hpp"
#include "session_fixture.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::session {
namespace {

namespace fs = std::filesystem;
using layout::Dir;
using testing::broken_invariant;
using testing::describe;
using testing::new_pane;
using testing::pane_rec;

Session empty_session() {
    return Session(IdBook::in_memory("u-1"));
}

// A Space with one tab holding one pane; answers (space, tab, pane).
struct Made {
    std::string space, tab, pane;
};
Made make_space(Session& s, std::optional<std::string> label = std::nullopt) {
    const std::string space = s.add_space(std::move(label), std::nullopt).value();
    PaneRec p = new_pane(s);
    const std::string pane = p.id;
    const std::string tab = s.add_tab(space, std::nullopt, std::move(p)).value();
    return {space, tab, pane};
}

std::string split(Session& s, const std::string& anchor, Dir dir = Dir::Right) {
    PaneRec p = new_pane(s);
    const std::string id = p.id;
    EXPECT_TRUE(s.add_split(anchor, dir, 0.5f, std::move(p)).has_value());
    return id;
}

TEST(Refusal, NotFoundQuotesTheId) {
    const struct {
        const char* kind;
        std::string id;
        const char* message;
    } cases[] = {
        {"pane", "p7", R"(no pane "p7" here)"},
        {"Space", "", R"(no Space "" here)"},
        {"tab", "a\"b\\c", R"(no tab "a\"b\\c" here)"},
        {"pane", "\t\r\n", R"(no pane "\t\r\n" here)"},
        {"pane", std::string("a\0b", 3), R"(no pane "a\0b" here)"},
        {"pane", "\x1b[2J\x7f", R"(no pane "\u{1b}[2J\u{7f}" here)"},
        {"pane", "\xc2\x85-é-✓", R"(no pane "\u{85}-é-✓" here)"},
        {"pane", "a\xff", R"(no pane "a\u{fffd}" here)"},
    };
    for (const auto& c : cases) {
        const Refusal r = Refusal::not_found(c.kind, c.id);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.code_word(), "not_found");
    }
}

TEST(Session, NumberOf) {
    const struct {
        IdKind kind;
        const char* id;
        std::optional<uint64_t> number;
    } cases[] = {
        {IdKind::Tab, "t12", 12},
        {IdKind::Tab, "t+12", 12},
        {IdKind::Tab, "t007", 7},
        {IdKind::Tab, "t", std::nullopt},
        {IdKind::Tab, "t+", std::nullopt},
        {IdKind::Tab, "t-", std::nullopt},
        {IdKind::Tab, "t-5", std::nullopt},
        {IdKind::Tab, "tx", std::nullopt},
        {IdKind::Tab, "s12", std::nullopt},
        {IdKind::Tab, "t++1", std::nullopt},
        {IdKind::Tab, "t 1", std::nullopt},
        {IdKind::Space, "s18446744073709551615", UINT64_MAX},
        {IdKind::Space, "s18446744073709551616", std::nullopt},
        {IdKind::Spawn, "p0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(number_of(c.kind, c.id), c.number) << c.id;
}

TEST(Session, AddSpaceLabelsByRuleOrByHand) {
    Session s = empty_session();
    make_space(s);
    make_space(s);
    const std::string third = s.add_space(std::nullopt, "/w").value();
    const std::string api = s.add_space("api", std::nullopt).value();
    EXPECT_EQ(third, "s3");
    EXPECT_EQ(s.space(third)->label, "3");
    EXPECT_EQ(s.space(third)->named, Named::Rule);
    EXPECT_EQ(s.space(third)->cwd, "/w");
    EXPECT_EQ(s.space(api)->label, "api");
    EXPECT_EQ(s.space(api)->named, Named::Hand);
}

TEST(Session, AddTabNumbersTabsAndClearsTheIntent) {
    Session s = empty_session();
    const std::string space = s.add_space(std::nullopt, std::nullopt).value();
    s.note_intent("pane.close", 5);  // no pane yet
    ASSERT_TRUE(s.cleared);
    const std::string first = s.add_tab(space, std::nullopt, new_pane(s)).value();
    EXPECT_FALSE(s.cleared);
    s.cleared = Cleared{"pane.close", 6};
    const std::string second = s.add_tab(space, "logs", new_pane(s)).value();
    const std::string third = s.add_tab(space, std::nullopt, new_pane(s)).value();
    EXPECT_FALSE(s.cleared);
    EXPECT_EQ(s.tabs.at(first).label, "1");
    EXPECT_EQ(s.tabs.at(second).label, "logs");
    EXPECT_EQ(s.tabs.at(third).label, "3");
    EXPECT_EQ(s.space(space)->tabs, (std::vector<std::string>{first, second, third}));
    EXPECT_EQ(broken_invariant(s), "");
}

// Refusals of each operation leave the model as it was.
TEST(Session, RefusalsLeaveTheModel) {
    Session s = empty_session();
    const Made a = make_space(s);
    const std::string a2 = split(s, a.pane);
    const Made b = make_space(s);
    const std::string before = describe(s);
    const struct {
        const char* name;
        std::function<std::optional<Refusal>(Session&)> op;
        Refusal expected;
    } cases[] = {
        {"add_tab to no Space",
         [](Session& s) { return s.add_tab("s9", "x", pane_rec("p99")).error(); },
         Refusal::not_found("Space", "s9")},
        {"add_split at no pane",
         [](Session& s) { return s.add_split("p98", Dir::Down, 0.5f, pane_rec("p99")).error(); },
         Refusal::not_found("pane", "p98")},
        {"join no pane",
         [&](Session& s) { return s.join("p98", a.tab, std::nullopt, Dir::Right).error(); },
         Refusal::not_found("pane", "p98")},
        {"join into no tab",
         [&](Session& s) { return s.join(a.pane, "t98", std::nullopt, Dir::Right).error(); },
         Refusal::not_found("tab", "t98")},
        {"join a lone pane into its own tab",
         [&](Session& s) { return s.join(b.pane, b.tab, std::nullopt, Dir::Right).error(); },
         Refusal::bad_params("the pane is already the whole of that tab")},
        {"join with itself as the target",
         [&](Session& s) { return s.join(a.pane, a.tab, a.pane, Dir::Right).error(); },
         Refusal::bad_params(a.pane + " is not another pane of " + a.tab)},
        {"join with a target of another tab",
         [&](Session& s) { return s.join(a.pane, b.tab, a2, Dir::Right).error(); },
         Refusal::bad_params(a2 + " is not another pane of " + b.tab)},
        {"break_out no pane",
         [](Session& s) { return s.break_out("p98", std::nullopt, std::nullopt).error(); },
         Refusal::not_found("pane", "p98")},
        {"break_out into no Space",
         [&](Session& s) { return s.break_out(a.pane, "s98", std::nullopt).error(); },
         Refusal::not_found("Space", "s98")},
        {"break_out a lone pane into its own Space",
         [&](Session& s) { return s.break_out(b.pane, std::nullopt, std::nullopt).error(); },
         Refusal::bad_params("the pane is already a tab of its own")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.op(s), c.expected) << c.name;
        EXPECT_EQ(describe(s), before) << c.name;
    }
}

TEST(Session, JoinWithoutTargetSplitsTheFirstOtherPaneInHalf) {
    Session s = empty_session();
    const Made a = make_space(s);
    const std::string a2 = split(s, a.pane);
    split(s, a2, Dir::Down);
    const Made b = make_space(s);
    ASSERT_TRUE(s.join(b.pane, a.tab, std::nullopt, Dir::Down).has_value());
    // b's tab and Space went away with their only pane.
    EXPECT_EQ(s.space(b.space), nullptr);
    EXPECT_FALSE(s.tabs.contains(b.tab));
    EXPECT_EQ(s.panes.at(b.pane).tab, a.tab);
    const auto& root = *s.tabs.at(a.tab).layout.as_split();
    const auto* left = root.first.as_split();
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->dir, Dir::Down);
    EXPECT_EQ(left->ratio, 0.5f);
    EXPECT_EQ(left->first.panes(), std::vector<std::string>{a.pane});
    EXPECT_EQ(left->second.panes(), std::vector<std::string>{b.pane});
    EXPECT_EQ(broken_invariant(s), "");
}

TEST(Session, DetachOfTheLastPaneTakesTabAndSpace) {
    Session s = empty_session();
    const Made a = make_space(s);
    const Made b = make_space(s);
    const auto rec = s.detach(a.pane);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id, a.pane);
    EXPECT_EQ(s.space(a.space), nullptr);
    EXPECT_FALSE(s.tabs.contains(a.tab));
    EXPECT_FALSE(s.detach(a.pane));
    EXPECT_EQ(s.spaces.size(), 1u);
    EXPECT_EQ(s.spaces[0].id, b.space);
    EXPECT_EQ(broken_invariant(s), "");
}

TEST(Session, BreakOutOfALonePaneIntoAnotherSpaceRemovesTheOldSpace) {
    Session s = empty_session();
    const Made a = make_space(s);
    const Made b = make_space(s);
    const std::string tab = s.break_out(a.pane, b.space, "mine").value();
    EXPECT_EQ(s.space(a.space), nullptr);
    EXPECT_EQ(s.space(b.space)->tabs, (std::vector<std::string>{b.tab, tab}));
    EXPECT_EQ(s.tabs.at(tab).label, "mine");
    EXPECT_EQ(s.panes.at(a.pane).tab, tab);
    EXPECT_EQ(broken_invariant(s), "");
}

// A tab whose layout names the pane twice passes the "own tab" check but is
// emptied by the detach, and with it its Space, the destination.
TEST(Session, BreakOutRefusesToLeaveTheDestinationEmpty) {
    Session s = empty_session();
    const Made a = make_space(s);
    make_space(s);
    s.tabs.at(a.tab).layout = Node::split(Dir::Right, 0.5f, Node::pane(a.pane), Node::pane(a.pane));
    const std::string before = describe(s);
    const uint64_t next_tab = s.ids.next_of(IdKind::Tab);
    EXPECT_EQ(s.break_out(a.pane, std::nullopt, std::nullopt).error(),
              Refusal::bad_params("the Space would be left empty"));
    EXPECT_EQ(describe(s), before);
    EXPECT_EQ(s.ids.next_of(IdKind::Tab), next_tab);
}

TEST(Session, BreakOutWhoseTabIdCannotBeWrittenLeavesThePaneWhereItWas) {
    test_support::TempDir dir;
    const fs::path ids = dir.path() / "ids.json";
    Session s = empty_session();
    const Made a = make_space(s);
    const std::string a2 = split(s, a.pane);
    // The next tab id needs a new mark, and ids.json cannot be replaced.
    fs::create_directories(ids / "in-the-way");
    s.ids.path = ids;
    s.ids.reserved[size_t(IdKind::Tab)] = s.ids.next_of(IdKind::Tab);
    const std::string before = describe(s);
    const auto refused = s.break_out(a2, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, RefusalCode::Failed);
    EXPECT_EQ(describe(s), before);
    EXPECT_EQ(s.panes.at(a2).tab, a.tab);
    EXPECT_EQ(broken_invariant(s), "");
}

TEST(Session, PaneOfKeeper) {
    Session s = empty_session();
    s.spaces.push_back(Space{.id = "s1", .tabs = {"t1"}});
    s.tabs.emplace(
        "t1",
        TabRec{"t1", "s1", "1",
               Node::split(Dir::Right, 0.5f, Node::pane("p10"),
                           Node::split(Dir::Down, 0.5f, Node::pane("p2"), Node::pane("p3")))});
    for (const auto& [id, keeper] : {std::pair{"p10", 7}, {"p2", 7}, {"p3", 0}}) {
        PaneRec p(id, "t1", keeper, PaneKind::Shell);
        s.panes.emplace(id, std::move(p));
    }
    ASSERT_EQ(broken_invariant(s), "");
    EXPECT_EQ(s.pane_of_keeper(7)->first, "p10");  // id order: "p10" < "p2"
    EXPECT_FALSE(s.pane_of_keeper(0));
    EXPECT_FALSE(s.pane_of_keeper(8));
}

TEST(Session, FollowSpaceFolder) {
    const struct {
        const char* name;
        std::optional<std::string> space_cwd;
        bool lead;  // the pane named is the lead pane
        std::optional<std::string> old;
        const char* new_folder;
        bool moved;
    } cases[] = {
        {"not the lead pane", "/a", false, "/a", "/b", false},
        {"unset folder, no old", std::nullopt, true, std::nullopt, "/b", true},
        {"unset folder, an old one", std::nullopt, true, "/a", "/b", false},
        {"same folder in another spelling", "/a", true, "/a//", "/b", true},
        {"another folder", "/a", true, "/c", "/b", false},
        {"no old folder", "/a", true, std::nullopt, "/b", false},
        {"already there", "/b", true, "/b", "/b", false},
    };
    for (const auto& c : cases) {
        Session s = empty_session();
        const Made m = make_space(s);
        const std::string other = split(s, m.pane);
        s.space_mut(m.space)->cwd = c.space_cwd;
        EXPECT_EQ(s.follow_space_folder(c.lead ? m.pane : other, c.old, c.new_folder), c.moved)
            << c.name;
        EXPECT_EQ(s.space(m.space)->cwd,
                  c.moved ? std::optional<std::string>(c.new_folder) : c.space_cwd)
            << c.name;
    }
}

TEST(Session, SpaceLookups) {
    Session s = empty_session();
    const Made m = make_space(s);
    const std::string second = split(s, m.pane);
    const std::string tab2 = s.add_tab(m.space, std::nullopt, new_pane(s)).value();
    const std::string third = s.tab_panes(tab2).front();
    EXPECT_EQ(s.space_panes(m.space), (std::vector<std::string>{m.pane, second, third}));
    EXPECT_EQ(s.space_panes("s9"), std::vector<std::string>{});
    EXPECT_EQ(s.tab_panes("t9"), std::vector<std::string>{});
    EXPECT_EQ(s.space_of_tab(tab2), m.space);
    EXPECT_EQ(s.space_of_tab("t9"), std::nullopt);

    // The lead pane's folder, else the Space's, else the first pane folder.
    EXPECT_EQ(s.space_folder(m.space), std::nullopt);
    s.panes.at(third).cwd = "/third";
    EXPECT_EQ(s.space_folder(m.space), "/third");
    s.space_mut(m.space)->cwd = "/space";
    s.panes.at(m.pane).cwd = "";
    EXPECT_EQ(s.space_folder(m.space), "/space");
    s.panes.at(m.pane).cwd = "/lead";
    EXPECT_EQ(s.space_folder(m.space), "/lead");
    EXPECT_EQ(s.space_folder("s9"), std::nullopt);
}

}  // namespace
}  // namespace brisel_mux::serve::session
