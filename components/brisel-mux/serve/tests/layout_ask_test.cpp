#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "brisel_mux/serve/layout.hpp"

namespace brisel_mux::serve::layout {
namespace {

// Client JSON comes off the wire with the wire's nesting limit.
constexpr int WIRE_JSON_DEPTH = 128;

Json parse(std::string_view text) {
    auto parsed = base::json::parse(text, WIRE_JSON_DEPTH);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Json());
}

// The ask's shape with its leaves named in order: "right 0.5 (1, down 0.9 (2, 3))".
std::string shape(const Ask& ask) {
    const std::vector<const PaneAsk*> leaves = ask.leaves();
    std::vector<std::string> names;
    for (size_t i = 0; i < leaves.size(); ++i) {
        names.push_back(std::to_string(i + 1));
    }
    std::function<std::string(const Node&)> render = [&](const Node& n) -> std::string {
        if (const std::string* name = n.pane_name()) {
            return *name;
        }
        const Node::Split& s = *n.as_split();
        return fmt::format("{} {} ({}, {})", dir_name(s.dir), s.ratio, render(s.first),
                           render(s.second));
    };
    return render(ask.to_node(names));
}

// `depth` splits nested through their first child.
Json nested_splits(int depth) {
    Json node = parse(R"({"pane":{}})");
    for (int i = 0; i < depth; ++i) {
        Json split = Json::object();
        split["split"] = "right";
        split["first"] = std::move(node);
        split["second"] = parse(R"({"pane":{}})");
        node = std::move(split);
    }
    return node;
}

TEST(LayoutAsk, AcceptedForms) {
    const struct {
        const char* json;
        const char* shape;
    } cases[] = {
        {R"({"type":"pane"})", "1"},
        {R"({"pane":true})", "1"},
        {R"({"pane":{}})", "1"},
        {R"({"type":5,"pane":{"label":"x"}})", "1"},
        {R"({"type":"split","direction":"down","ratio":0.25,"first":{"pane":{}},)"
         R"("second":{"type":"pane"}})",
         "down 0.25 (1, 2)"},
        {R"({"split":"h","ratio":2,"first":{"pane":{}},"second":{"pane":{}}})", "right 0.9 (1, 2)"},
        {R"({"split":"right","ratio":"0.3","first":{"pane":{}},"second":{"pane":{}}})",
         "right 0.5 (1, 2)"},
        {R"({"split":{"dir":"v","first":{"pane":{}},"second":{"pane":{"argv":["sh",1]}}}})",
         "down 0.5 (1, 2)"},
        // "direction" is taken before "dir".
        {R"({"split":{"direction":"right","dir":"v","first":{"pane":{}},)"
         R"("second":{"split":"down","ratio":0.7,"first":{"pane":{}},"second":{"pane":{}}}}})",
         "right 0.5 (1, down 0.7 (2, 3))"},
    };
    for (const auto& c : cases) {
        const auto ask = Ask::parse(parse(c.json));
        ASSERT_TRUE(ask.has_value()) << c.json << ": " << ask.error();
        EXPECT_EQ(shape(*ask), c.shape) << c.json;
    }
}

TEST(LayoutAsk, ErrorTexts) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"([])", "a layout node is an object"},
        {R"("pane")", "a layout node is an object"},
        {R"({"split":3})", "a layout node is a pane or a split"},
        {R"({"label":"x"})", "a layout node is a pane or a split"},
        {R"({"type":"window"})", R"(a layout node of type "window")"},
        {R"({"type":"a\"b\\c\n\u001b\u0085é"})",
         R"(a layout node of type "a\"b\\c\n\u{1b}\u{85}é")"},
        {R"({"split":"sideways","first":{},"second":{}})", "a split's direction is right or down"},
        {R"({"type":"split","first":{"pane":{}},"second":{"pane":{}}})",
         "a split's direction is right or down"},
        {R"({"split":{"direction":1,"dir":"v","first":{"pane":{}},"second":{"pane":{}}}})",
         "a split's direction is right or down"},
        {R"({"split":"right","first":{"pane":{}}})", "a split without its second"},
        {R"({"split":"right","second":{"pane":{}}})", "a split without its first"},
        // The first problem met ends the parse.
        {R"({"split":"right","first":[],"second":{"split":1}})", "a layout node is an object"},
        {R"({"split":"right","first":{"pane":{}},"second":{"type":"x"}})",
         R"(a layout node of type "x")"},
    };
    for (const auto& c : cases) {
        const auto ask = Ask::parse(parse(c.json));
        ASSERT_FALSE(ask.has_value()) << c.json;
        EXPECT_EQ(ask.error(), c.error) << c.json;
    }
}

TEST(LayoutAsk, NestingLimit) {
    const auto at_limit = Ask::parse(nested_splits(MAX_ASK_DEPTH));
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ(at_limit->leaves().size(), size_t(MAX_ASK_DEPTH + 1));

    const auto past = Ask::parse(nested_splits(MAX_ASK_DEPTH + 1));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), "a layout nested more than 32 deep");

    // Within the wire's JSON limit however deep the ask goes.
    const auto far_past = Ask::parse(nested_splits(WIRE_JSON_DEPTH - 2));
    ASSERT_FALSE(far_past.has_value());
    EXPECT_EQ(far_past.error(), "a layout nested more than 32 deep");
}

TEST(LayoutAsk, PaneParts) {
    using Env = std::vector<std::pair<std::string, std::string>>;
    using Argv = std::optional<std::vector<std::string>>;
    const struct {
        const char* json;
        PaneAsk pane;
    } cases[] = {
        {R"({})", PaneAsk{}},
        {R"({"label":"","cwd":""})", PaneAsk{}},
        {R"({"label":"build","cwd":"/src","argv":["make","-j6"]})",
         PaneAsk{"build", "/src", Argv({"make", "-j6"}), {}}},
        {R"({"label":7,"argv":[]})",
         PaneAsk{std::nullopt, std::nullopt, Argv(std::vector<std::string>{}), {}}},
        // An argv holding a non-string counts as missing; "command" stands in.
        {R"({"argv":["sh",1],"command":["bash"]})",
         PaneAsk{std::nullopt, std::nullopt, Argv({"bash"}), {}}},
        {R"({"argv":"sh -c x","command":"sh"})", PaneAsk{}},
        {R"({"env":{"Z":"1","A":2,"M":"x","B":null}})",
         PaneAsk{std::nullopt, std::nullopt, std::nullopt, Env{{"Z", "1"}, {"M", "x"}}}},
        {R"({"env":[["A","1"]]})", PaneAsk{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PaneAsk::parse(parse(c.json)), c.pane) << c.json;
    }
    // Through the ask: {"type":"pane"} reads its own object, {"pane": {...}} the inner one.
    const auto typed = Ask::parse(parse(R"({"type":"pane","label":"x"})"));
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->as_pane()->label, "x");
    const auto inner = Ask::parse(parse(R"({"pane":{"cwd":"/tmp"},"label":"outer"})"));
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(*inner->as_pane(), (PaneAsk{std::nullopt, "/tmp", std::nullopt, {}}));
}

TEST(LayoutAsk, LeavesAndNodeNames) {
    const auto ask = Ask::parse(parse(
        R"({"split":"down","ratio":0.3,"first":{"pane":{"label":"one"}},)"
        R"("second":{"split":"right","first":{"pane":{"label":"two"}},"second":{"pane":{"label":"three"}}}})"));
    ASSERT_TRUE(ask.has_value());
    std::vector<std::string> labels;
    for (const PaneAsk* leaf : ask->leaves()) {
        labels.push_back(leaf->label.value_or("-"));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"one", "two", "three"}));

    const Node full = ask->to_node({"p1", "p2", "p3"});
    EXPECT_EQ(full, Node::split(Dir::Down, 0.3f, Node::pane("p1"),
                                Node::split(Dir::Right, 0.5f, Node::pane("p2"), Node::pane("p3"))));
    // Leaves past the end of the names get the empty name.
    EXPECT_EQ(ask->to_node({"p1"}).panes(), (std::vector<std::string>{"p1", "", ""}));
}

}  // namespace
}  // namespace brisel_mux::serve::layout
