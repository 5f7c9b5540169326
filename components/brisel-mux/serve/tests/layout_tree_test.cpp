#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brisel_mux/serve/layout.hpp"

namespace brisel_mux::serve::layout {
namespace {

Node P(const char* name) {
    return Node::pane(name);
}
Node R(float ratio, Node first, Node second) {
    return Node::split(Dir::Right, ratio, std::move(first), std::move(second));
}
Node D(float ratio, Node first, Node second) {
    return Node::split(Dir::Down, ratio, std::move(first), std::move(second));
}

// a on the left; b above c on the right.
Node a_bc(float root = 0.5f, float inner = 0.5f) {
    return R(root, P("a"), D(inner, P("b"), P("c")));
}

float root_ratio(const Node& tree) {
    return tree.as_split()->ratio;
}

TEST(LayoutWords, ValidRatio) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        float out;
    } cases[] = {
        {std::nanf(""), 0.5f}, {inf, 0.5f},   {-inf, 0.5f}, {0.5f, 0.5f}, {0.05f, 0.1f},
        {0.95f, 0.9f},         {-1.0f, 0.1f}, {0.1f, 0.1f}, {0.9f, 0.9f}, {0.3f, 0.3f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_ratio(c.in), c.out) << c.in;
    }
}

TEST(LayoutWords, DirAndTowardSynonyms) {
    const struct {
        const char* word;
        std::optional<Dir> dir;
        std::optional<Toward> toward;
    } cases[] = {
        {"right", Dir::Right, Toward::Right},     {"RIGHT", Dir::Right, Toward::Right},
        {"h", Dir::Right, std::nullopt},          {"left", Dir::Right, Toward::Left},
        {"Horizontal", Dir::Right, std::nullopt}, {"down", Dir::Down, Toward::Down},
        {"V", Dir::Down, std::nullopt},           {"up", Dir::Down, Toward::Up},
        {"vertical", Dir::Down, std::nullopt},    {"west", std::nullopt, Toward::Left},
        {"East", std::nullopt, Toward::Right},    {"north", std::nullopt, Toward::Up},
        {"SOUTH", std::nullopt, Toward::Down},    {"", std::nullopt, std::nullopt},
        {"right ", std::nullopt, std::nullopt},   {"diagonal", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_dir(c.word), c.dir) << c.word;
        EXPECT_EQ(parse_toward(c.word), c.toward) << c.word;
    }
}

TEST(LayoutGeometry, DivisionRoundsHalfAwayFromZeroInFloats) {
    const struct {
        Rect area;
        Dir dir;
        float ratio;
        Rect first;
        Rect second;
    } cases[] = {
        {LAYOUT_AREA, Dir::Right, 0.5f, {0, 0, 5000, 10000}, {5000, 0, 5000, 10000}},
        {LAYOUT_AREA, Dir::Right, 1.0f / 3.0f, {0, 0, 3333, 10000}, {3333, 0, 6667, 10000}},
        {{0, 0, 5, 7}, Dir::Right, 0.5f, {0, 0, 3, 7}, {3, 0, 2, 7}},
        {{10, 20, 8, 5}, Dir::Down, 0.5f, {10, 20, 8, 3}, {10, 23, 8, 2}},
        {{0, 0, 0, 0}, Dir::Down, 0.9f, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // 0.6 in 32 bits is 0.60000002: 6000.0002 rounds to 6000.
        {LAYOUT_AREA, Dir::Down, 0.6f, {0, 0, 10000, 6000}, {0, 6000, 10000, 4000}},
    };
    for (const auto& c : cases) {
        const auto [first, second] = divide(c.area, c.dir, c.ratio);
        EXPECT_EQ(first, c.first) << c.ratio;
        EXPECT_EQ(second, c.second) << c.ratio;
    }
}

TEST(LayoutGeometry, OnePaneTree) {
    Node tree = P("only");
    EXPECT_EQ(tree.rects(LAYOUT_AREA), (std::vector<PaneRect>{{"only", LAYOUT_AREA}}));
    EXPECT_TRUE(tree.splits(LAYOUT_AREA).empty());
    EXPECT_FALSE(tree.remove("only").has_value());
    for (Toward t : {Toward::Left, Toward::Right, Toward::Up, Toward::Down}) {
        EXPECT_EQ(tree.neighbour("only", t), std::nullopt);
        EXPECT_FALSE(tree.resize("only", t, 0.1f));
    }
}

TEST(LayoutGeometry, RectsAndSplitIds) {
    const Node tree = a_bc();
    EXPECT_EQ(tree.panes(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(tree.rects(LAYOUT_AREA), (std::vector<PaneRect>{
                                           {"a", {0, 0, 5000, 10000}},
                                           {"b", {5000, 0, 5000, 5000}},
                                           {"c", {5000, 5000, 5000, 5000}},
                                       }));
    const std::vector<SplitPlace> splits = tree.splits(LAYOUT_AREA);
    ASSERT_EQ(splits.size(), 2u);
    EXPECT_EQ(splits[0].id, "split_0_root");
    EXPECT_EQ(splits[0].path, Path{});
    EXPECT_EQ(splits[0].rect, LAYOUT_AREA);
    EXPECT_EQ(splits[0].dir, Dir::Right);
    EXPECT_EQ(splits[1].id, "split_1_1");
    EXPECT_EQ(splits[1].path, Path{1});
    EXPECT_EQ(splits[1].rect, (Rect{5000, 0, 5000, 10000}));
    EXPECT_EQ(splits[1].dir, Dir::Down);

    // Pre-order: a split, then those in its first child, then its second.
    const Node deep = R(0.5f, D(0.5f, P("a"), P("b")), D(0.5f, P("c"), R(0.5f, P("d"), P("e"))));
    std::vector<std::string> ids;
    for (const SplitPlace& s : deep.splits(LAYOUT_AREA)) {
        ids.push_back(s.id);
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"split_0_root", "split_1_0", "split_2_1", "split_3_11"}));
}

TEST(LayoutTree, PathsAndLookups) {
    const Node tree = a_bc();
    EXPECT_EQ(tree.path_to("a"), Path{0});
    EXPECT_EQ(tree.path_to("c"), (Path{1, 1}));
    EXPECT_EQ(tree.path_to("x"), std::nullopt);
    EXPECT_TRUE(tree.contains("b"));
    EXPECT_FALSE(tree.contains(""));
    EXPECT_EQ(P("a").path_to("a"), Path{});
}

TEST(LayoutTree, SplitAtPutsTheNewPaneSecond) {
    const Node tree = a_bc(0.3f);
    const Node split = tree.split_at("b", Dir::Right, "n", 0.95f);
    EXPECT_EQ(split, R(0.3f, P("a"), D(0.5f, R(0.9f, P("b"), P("n")), P("c"))));
    // Splitting a pane and removing it leaves the new pane alone.
    EXPECT_EQ(P("a").split_at("a", Dir::Right, "n", 0.5f).remove("a"), P("n"));
    EXPECT_EQ(tree.split_at("missing", Dir::Down, "n", 0.5f), tree);
}

TEST(LayoutTree, RemoveCollapsesASplit) {
    const struct {
        const char* name;
        std::optional<Node> left;
    } cases[] = {
        // The other child takes the split's place with its own ratios.
        {"a", D(0.3f, P("b"), P("c"))},
        {"b", R(0.7f, P("a"), P("c"))},
        {"c", R(0.7f, P("a"), P("b"))},
        {"x", a_bc(0.7f, 0.3f)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(a_bc(0.7f, 0.3f).remove(c.name), c.left) << c.name;
    }
    // A split whose both children go goes too.
    EXPECT_EQ(R(0.5f, P("a"), D(0.5f, P("b"), P("b"))).remove("b"), P("a"));
}

TEST(LayoutTree, SwapExchangesNamesOnly) {
    Node tree = a_bc(0.7f, 0.3f);
    tree.swap("a", "c");
    EXPECT_EQ(tree, R(0.7f, P("c"), D(0.3f, P("b"), P("a"))));
    tree.swap("a", "missing");
    EXPECT_EQ(tree, R(0.7f, P("c"), D(0.3f, P("b"), P("missing"))));
}

TEST(LayoutTree, ResizeMovesTheNearestDividerOnThatSide) {
    const struct {
        const char* what;
        Node tree;
        const char* pane;
        Toward toward;
        float amount;
        bool changed;
        Node after;
    } cases[] = {
        {"grow right", a_bc(), "a", Toward::Right, 0.1f, true, a_bc(0.6f)},
        {"shrink right", a_bc(), "a", Toward::Right, -0.1f, true, a_bc(0.4f)},
        // c's parent divides the other axis; the root is the one to move.
        {"grow left past a down split", a_bc(), "c", Toward::Left, 0.1f, true, a_bc(0.4f)},
        {"grow down", a_bc(), "b", Toward::Down, 0.2f, true, a_bc(0.5f, 0.7f)},
        {"grow up", a_bc(), "c", Toward::Up, 0.2f, true, a_bc(0.5f, 0.3f)},
        {"at 0.9", a_bc(0.9f), "a", Toward::Right, 0.05f, false, a_bc(0.9f)},
        {"clamped to 0.9", a_bc(0.85f), "a", Toward::Right, 0.2f, true, a_bc(0.9f)},
        {"at 0.1", a_bc(0.1f), "b", Toward::Left, 0.05f, false, a_bc(0.1f)},
        {"no divider on its left", a_bc(), "a", Toward::Left, 0.05f, false, a_bc()},
        {"no divider above", a_bc(), "b", Toward::Up, 0.05f, false, a_bc()},
        {"missing pane", a_bc(), "x", Toward::Right, 0.1f, false, a_bc()},
        {"zero amount", a_bc(), "a", Toward::Right, 0.0f, false, a_bc()},
    };
    for (const auto& c : cases) {
        Node tree = c.tree;
        EXPECT_EQ(tree.resize(c.pane, c.toward, c.amount), c.changed) << c.what;
        EXPECT_EQ(tree, c.after) << c.what << ": " << root_ratio(tree);
    }
}

TEST(LayoutTree, Neighbour) {
    const struct {
        const char* what;
        Node tree;
        const char* pane;
        Toward toward;
        std::optional<std::string> found;
    } cases[] = {
        {"equal gaps and overlaps: smaller name", a_bc(), "a", Toward::Right, "b"},
        {"equal overlaps, names the other way", R(0.5f, P("a"), D(0.5f, P("z"), P("c"))), "a",
         Toward::Right, "c"},
        {"a name that is a prefix is smaller", R(0.5f, P("a"), D(0.5f, P("pa"), P("p"))), "a",
         Toward::Right, "p"},
        {"larger overlap wins", a_bc(0.5f, 0.3f), "a", Toward::Right, "c"},
        {"smaller gap wins", R(0.3f, P("a"), R(0.5f, P("b"), P("c"))), "a", Toward::Right, "b"},
        {"left", a_bc(), "c", Toward::Left, "a"},
        {"down", a_bc(), "b", Toward::Down, "c"},
        {"up", a_bc(), "c", Toward::Up, "b"},
        {"nothing on that side", a_bc(), "a", Toward::Left, std::nullopt},
        {"the pane above with more shared edge",
         D(0.5f, R(0.5f, P("a"), P("b")), R(0.3f, P("c"), P("d"))), "d", Toward::Up, "b"},
        {"missing pane", a_bc(), "x", Toward::Right, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tree.neighbour(c.pane, c.toward), c.found) << c.what;
    }
}

}  // namespace
}  // namespace brisel_mux::serve::layout
