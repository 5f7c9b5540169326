#include <gtest/gtest.h>

#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs::params {
namespace {

Json parse(std::string_view text) {
    return base::json::parse(text).value();
}

TEST(ParamsTest, TextsCountOnlyAsStringsAndTheFirstNameHoldingOneWins) {
    struct Case {
        std::string params;
        std::optional<std::string> text;
        std::string required;  // the value, or the refusal's message
    };
    const std::vector<Case> cases = {
        {R"({"pane": "p1"})", "p1", "p1"},
        {R"({"pane_id": "p2"})", "p2", "p2"},
        {R"({"pane": "p1", "pane_id": "p2"})", "p1", "p1"},
        // A number, null, a flag or a list under the first name is absent.
        {R"({"pane": 1, "pane_id": "p2"})", "p2", "p2"},
        {R"({"pane": null, "pane_id": "p2"})", "p2", "p2"},
        {R"({"pane": ["p1"], "pane_id": "p2"})", "p2", "p2"},
        // An empty first name is taken and counts as missing.
        {R"({"pane": "", "pane_id": "p2"})", "", "pane is missing"},
        {R"({"pane_id": ""})", "", "pane is missing"},
        {R"({})", std::nullopt, "pane is missing"},
        {R"(["pane", "p1"])", std::nullopt, "pane is missing"},
    };
    for (const auto& c : cases) {
        auto params = parse(c.params);
        EXPECT_EQ(text(params, PANE), c.text) << c.params;
        auto required = required_text(params, PANE);
        if (required) {
            EXPECT_EQ(*required, c.required) << c.params;
        } else {
            EXPECT_EQ(required.error().code, "bad_params") << c.params;
            EXPECT_EQ(required.error().message, c.required) << c.params;
        }
    }
}

TEST(ParamsTest, NumbersAreNonNegativeIntegersLoweredToTheirBound) {
    struct Case {
        std::string value;
        std::optional<uint64_t> read;
    };
    const std::vector<Case> cases = {
        {"0", 0},     {"7", 7},     {"1000", 100}, {"18446744073709551615", 100},
        {"-1", {}},   {"1.5", {}},  {"2.0", {}},   {"\"5\"", {}},
        {"true", {}}, {"null", {}},
    };
    for (const auto& c : cases) {
        auto params = parse(R"({"n": )" + c.value + "}");
        EXPECT_EQ(number(params, "n", 100), c.read) << c.value;
    }
    EXPECT_EQ(number(parse(R"({"n": 18446744073709551615})"), "n"), UINT64_MAX);
}

TEST(ParamsTest, FlagsAreOnlyTrueOrFalse) {
    EXPECT_EQ(flag(parse(R"({"f": true})"), "f"), true);
    EXPECT_EQ(flag(parse(R"({"f": false})"), "f"), false);
    EXPECT_EQ(flag(parse(R"({"f": 1})"), "f"), std::nullopt);
    EXPECT_EQ(flag(parse(R"({"f": "true"})"), "f"), std::nullopt);
    EXPECT_EQ(flag(parse(R"({})"), "f"), std::nullopt);
}

TEST(ParamsTest, TextListsAreAbsentNullOrArraysOfStrings) {
    struct Case {
        std::string params;
        std::optional<std::vector<std::string>> list;
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {R"({})", std::nullopt},
        {R"({"shell": null})", std::nullopt},
        {R"({"shell": []})", std::vector<std::string>{}},
        {R"({"shell": ["bash", "-l"]})", std::vector<std::string>{"bash", "-l"}},
        {R"({"shell": "bash"})", std::nullopt, true},
        {R"({"shell": ["bash", 1]})", std::nullopt, true},
        {R"({"shell": {"a": "b"}})", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto read = text_list(parse(c.params), "shell");
        if (c.refused) {
            ASSERT_FALSE(read) << c.params;
            EXPECT_EQ(read.error().code, "bad_params");
            EXPECT_EQ(read.error().message, "shell is a list of strings");
        } else {
            ASSERT_TRUE(read) << c.params;
            EXPECT_EQ(*read, c.list) << c.params;
        }
    }
}

TEST(ParamsTest, UnknownObjectsAreNamedWithTheirQuotedId) {
    auto failure = not_found("Space", "s\"9");
    EXPECT_EQ(failure.code, "not_found");
    EXPECT_EQ(failure.message, R"(no Space "s\"9" here)");
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::params
