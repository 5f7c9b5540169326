#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::json::Fields;
using base::json::Json;
using base::json::parse;

std::string error_of(std::string_view text, int depth = 127) {
    auto r = parse(text, depth);
    return r ? "<ok>" : r.error().message;
}

TEST(JsonParse, KeepsKeyOrderAndNumberKinds) {
    auto v = parse(R"( {"z":1,"a":-2,"m":1.5} )");
    ASSERT_TRUE(v);
    EXPECT_EQ(base::json::dump(*v), R"({"z":1,"a":-2,"m":1.5})");
    EXPECT_TRUE((*v)["z"].is_number_unsigned());
    EXPECT_TRUE((*v)["a"].is_number_integer());
    EXPECT_TRUE((*v)["m"].is_number_float());
}

TEST(JsonParse, ErrorTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1]\n ]", "trailing characters at line 2 column 2"},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"o":{"k":1,"k":1}})", "duplicate field `k`"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;
}

// Takes the elements of the root list when it is one, discards the members
// named "skip", and marks the root list in the tree by the count it took.
class TakeRootList final : public base::json::Detour {
public:
    static constexpr int LIST = 1;
    int tag(int parent, bool, std::string_view key, size_t, bool is_array) override {
        if (parent == ROOT) return is_array ? LIST : NONE;
        return key == "skip" ? DISCARD : NONE;
    }
    bool takes(int tag) const override { return tag == LIST; }
    void take(int, Json&& element) override { taken.push_back(base::json::dump(element)); }
    void closed(int tag, Json& value) override {
        if (tag == LIST) value = Json(taken.size());
    }
    std::vector<std::string> taken;
};

TEST(JsonParse, ADetourTakesElementsInOrderAndErrsAsWithout) {
    TakeRootList detour;
    auto v = parse(R"([1,{"a":[2],"skip":{"x":[3]}},[4,{"skip":5}]])", 127, detour);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, Json(3));
    EXPECT_EQ(detour.taken,
              (std::vector<std::string>{"1", R"({"a":[2],"skip":null})", R"([4,{"skip":5}])"}));
    // A scalar member named "skip" is kept; only containers are tagged.
    const std::vector<std::string> faults = {R"([{"skip":{"k":1,"k":2}}])", R"([{"a":1,"a":2}])",
                                             "[1,{}] x", "[1,", std::string(128, '[')};
    for (const std::string& text : faults) {
        TakeRootList other;
        auto with = parse(text, 127, other);
        ASSERT_FALSE(with) << text;
        EXPECT_EQ(with.error().message, error_of(text)) << text;
    }
}

TEST(JsonParse, DepthLimitCountsTheOutermostAsFirst) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(error_of(ok), "<ok>");
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
    // Brackets inside strings are text, not nesting.
    const std::string quoted = "[\"" + std::string(500, '[') + "\\\"\"]";
    EXPECT_EQ(error_of(quoted), "<ok>");
}

TEST(JsonParse, HugeNestingIsRefusedWithoutRecursing) {
    const std::string hostile(1 << 20, '[');
    EXPECT_EQ(error_of(hostile).rfind("recursion limit exceeded", 0), 0u);
}

TEST(JsonParse, ManyKeysInOneObjectStayLinear) {
    // 200,000 distinct keys: a quadratic key check would take minutes here.
    std::string text = "{";
    for (int i = 0; i < 200000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    text += ",\"k17\":1}";
    EXPECT_EQ(error_of(text), "duplicate field `k17`");
    text.replace(text.size() - 9, 9, "}");
    auto v = parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 200000u);
    EXPECT_EQ(v->begin().key(), "k0");

    auto last = parse(R"({"a":1,"b":2,"a":3})", 127, base::json::keep_last_everywhere);
    ASSERT_TRUE(last);
    EXPECT_EQ(base::json::dump(*last), R"({"a":3,"b":2})");
}

TEST(JsonTyped, NumberErrors) {
    EXPECT_EQ(base::json::as_u8(Json(300)).error().message,
              "invalid value: integer `300`, expected u8");
    EXPECT_EQ(base::json::as_u32(Json(-1)).error().message,
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(base::json::as_u32(Json("x")).error().message,
              "invalid type: string \"x\", expected u32");
    EXPECT_EQ(base::json::as_i64(Json(1.5)).error().message,
              "invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(*base::json::as_i32(Json(-7)), -7);
}

TEST(JsonTyped, FieldsRefuseUnknownAndMissing) {
    auto v = *parse(R"({"a":1,"zz":2})");
    auto f = Fields::open(v, "struct T", {"a", "b", "c"});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message, "unknown field `zz`, expected one of `a`, `b`, `c`");

    const Json one = *parse(R"({"a":1})");
    auto g = Fields::open(one, "struct T", {"a", "b"});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->require("b").error().message, "missing field `b`");
    EXPECT_EQ(g->require("a")->get(), Json(1));

    EXPECT_EQ(Fields::open(Json::array(), "struct T", {"a"}).error().message,
              "invalid type: sequence, expected struct T");
    const std::string_view two[] = {"a", "b"};
    EXPECT_EQ(base::json::unknown_field_message("x", two),
              "unknown field `x`, expected `a` or `b`");
}

}  // namespace

namespace {

TEST(JsonParse, DuplicatePolicyKeepsTheLastValueWhereAllowed) {
    using base::json::parse;
    // Everywhere: the later value replaces the earlier in its place.
    auto v = parse(R"({"a":1,"b":{"k":1,"k":[2]},"a":3})", 127, base::json::keep_last_everywhere);
    ASSERT_TRUE(v);
    EXPECT_EQ(base::json::dump(*v), R"({"a":3,"b":{"k":[2]}})");

    // Only the object at m.map; its neighbours still refuse a repeated key.
    const base::json::DuplicatePolicy only_map = [](std::span<const std::string> path) {
        return path.size() == 2 && path[0] == "m" && path[1] == "map";
    };
    auto ok = parse(R"({"m":{"map":{"x":1,"x":2}},"l":[{"y":1}]})", 127, only_map);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["m"]["map"]["x"], 2);
    EXPECT_EQ(parse(R"({"m":{"k":1,"k":2}})", 127, only_map).error().message,
              "duplicate field `k`");
    EXPECT_EQ(parse(R"({"l":[{"map":{"x":1,"x":2}}]})", 127, only_map).error().message,
              "duplicate field `x`");
}

}  // namespace
