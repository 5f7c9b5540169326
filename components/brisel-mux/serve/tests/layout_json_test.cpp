#include <gtest/gtest.h>

#include "base/json.hpp"
#include "brisel_mux/serve/layout.hpp"

namespace brisel_mux::serve::layout {
namespace {

using base::json::dump;

Json parse(std::string_view text) {
    auto parsed = base::json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Json());
}

Node P(const char* name) {
    return Node::pane(name);
}
Node R(float ratio, Node first, Node second) {
    return Node::split(Dir::Right, ratio, std::move(first), std::move(second));
}
Node D(float ratio, Node first, Node second) {
    return Node::split(Dir::Down, ratio, std::move(first), std::move(second));
}

TEST(LayoutJson, WritesKeysInOrderAndTheWidenedRatio) {
    EXPECT_EQ(
        dump(R(0.6f, P("a"), D(0.5f, P("b"), P("c"))).to_json()),
        R"({"split":"right","ratio":0.6000000238418579,"first":{"pane":"a"},)"
        R"("second":{"split":"down","ratio":0.5,"first":{"pane":"b"},"second":{"pane":"c"}}})");
    EXPECT_EQ(dump(P("").to_json()), R"({"pane":""})");
}

TEST(LayoutJson, ReadsSynonymsAndRatios) {
    const struct {
        const char* json;
        Node tree;
    } cases[] = {
        {R"({"split":"h","first":{"pane":"a"},"second":{"pane":"b"}})", R(0.5f, P("a"), P("b"))},
        {R"({"split":"LEFT","ratio":0.25,"first":{"pane":"a"},"second":{"pane":"b"}})",
         R(0.25f, P("a"), P("b"))},
        {R"({"split":"Vertical","ratio":1,"first":{"pane":"a"},"second":{"pane":"b"}})",
         D(0.9f, P("a"), P("b"))},
        {R"({"split":"up","ratio":-3,"first":{"pane":"a"},"second":{"pane":"b"}})",
         D(0.1f, P("a"), P("b"))},
        {R"({"split":"v","ratio":"0.3","first":{"pane":"a"},"second":{"pane":"b"}})",
         D(0.5f, P("a"), P("b"))},
        {R"({"split":"down","ratio":null,"first":{"pane":"a"},"second":{"pane":"b"}})",
         D(0.5f, P("a"), P("b"))},
        // Past the float range the ratio is an infinity, read as 0.5.
        {R"({"split":"down","ratio":1e300,"first":{"pane":"a"},"second":{"pane":"b"}})",
         D(0.5f, P("a"), P("b"))},
        // A string "pane" wins over everything else in the object.
        {R"({"pane":"a","split":"down"})", P("a")},
        {R"({"pane":""})", P("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Node::from_json(parse(c.json)), c.tree) << c.json;
    }
}

TEST(LayoutJson, RefusesMalformedTrees) {
    const char* cases[] = {
        R"({"split":"right","first":{"pane":"a"}})",
        R"({"split":"right","second":{"pane":"a"}})",
        R"({"split":"sideways","first":{"pane":"a"},"second":{"pane":"b"}})",
        R"({"split":1,"first":{"pane":"a"},"second":{"pane":"b"}})",
        R"({"split":"right","first":{"pane":"a"},"second":{}})",
        R"({"split":"right","first":{"pane":5},"second":{"pane":"b"}})",
        R"({"pane":null})",
        R"({})",
        R"([{"pane":"a"}])",
        R"("a")",
        R"(null)",
    };
    for (const char* text : cases) {
        EXPECT_EQ(Node::from_json(parse(text)), std::nullopt) << text;
    }
}

TEST(LayoutJson, RoundTrip) {
    const Node trees[] = {
        P("p1"),
        R(0.6f, P("p1"), D(1.0f / 3.0f, P("p2"), R(0.9f, P("p3"), P("p4")))),
        D(0.1f, R(0.75f, P("a"), P("b")), P("c")),
    };
    for (const Node& tree : trees) {
        const std::string text = dump(tree.to_json());
        const std::optional<Node> back = Node::from_json(parse(text));
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, tree) << text;
        EXPECT_EQ(dump(back->to_json()), text);
    }
}

uint64_t shape_hash(const Node& tree) {
    base::SipHasher h = base::sip13_hasher();
    tree.hash_into(h);
    return h.finish();
}

TEST(LayoutJson, HashStreamOfTheShape) {
    // right split at 0.5 (0x3f000000) of "a" and "bc".
    const uint8_t stream[] = {1, 1, 0x00, 0x00, 0x00, 0x3f, 0, 'a', 255, 0, 'b', 'c', 255};
    EXPECT_EQ(shape_hash(R(0.5f, P("a"), P("bc"))), base::siphash13(stream));

    const uint64_t base_hash = shape_hash(R(0.5f, P("a"), P("b")));
    EXPECT_NE(shape_hash(R(0.6f, P("a"), P("b"))), base_hash);
    EXPECT_NE(shape_hash(D(0.5f, P("a"), P("b"))), base_hash);
    EXPECT_NE(shape_hash(R(0.5f, P("b"), P("a"))), base_hash);
    // The end byte keeps names apart where their bytes run together.
    EXPECT_NE(shape_hash(R(0.5f, P("ab"), P(""))), shape_hash(R(0.5f, P("a"), P("b"))));
}

TEST(LayoutSnapshot, OnePaneTab) {
    EXPECT_EQ(dump(layout_snapshot("s1", "t1", P("p1"))),
              R"({"workspace_id":"s1","tab_id":"t1","zoomed":false,)"
              R"("area":{"x":0,"y":0,"width":10000,"height":10000},"focused_pane_id":"p1",)"
              R"("panes":[{"pane_id":"p1","focused":true,)"
              R"("rect":{"x":0,"y":0,"width":10000,"height":10000}}],"splits":[]})");
}

TEST(LayoutSnapshot, PanesAndSplitsInOrder) {
    const Json snap = layout_snapshot("s2", "t3", R(0.6f, P("p1"), D(0.5f, P("p2"), P("p3"))));
    EXPECT_EQ(snap["focused_pane_id"], "p1");
    EXPECT_EQ(
        dump(snap["panes"]),
        R"([{"pane_id":"p1","focused":true,"rect":{"x":0,"y":0,"width":6000,"height":10000}},)"
        R"({"pane_id":"p2","focused":false,"rect":{"x":6000,"y":0,"width":4000,"height":5000}},)"
        R"({"pane_id":"p3","focused":false,)"
        R"("rect":{"x":6000,"y":5000,"width":4000,"height":5000}}])");
    EXPECT_EQ(dump(snap["splits"]),
              R"([{"id":"split_0_root","direction":"right","ratio":0.6000000238418579,)"
              R"("rect":{"x":0,"y":0,"width":10000,"height":10000}},)"
              R"({"id":"split_1_1","direction":"down","ratio":0.5,)"
              R"("rect":{"x":6000,"y":0,"width":4000,"height":10000}}])");
}

}  // namespace
}  // namespace brisel_mux::serve::layout
