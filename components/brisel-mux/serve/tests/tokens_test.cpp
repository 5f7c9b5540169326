#include "brisel_mux/serve/session/tokens.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace brisel_mux::serve::session {
namespace {

using base::json::Json;
using std::nullopt;

constexpr uint64_t NOW = 1'766'000'000'000;

TokenMap full_map() {
    TokenMap map;
    for (size_t i = 0; i < TOKENS_MAX; ++i) map[fmt::format("k{:02}", i)] = {nullopt, "v", "deck"};
    return map;
}

TEST(Tokens, PatchEdges) {
    struct Case {
        const char* name;
        TokenMap before;
        const char* source;
        std::vector<TokenChange> changes;
        std::optional<uint64_t> ttl;
        // The refusal's message, or none when the patch is taken.
        std::optional<std::string> refused;
        bool changed;
        TokenMap after;
    };
    const std::string long_name(200, 'n');
    const std::string name_128(128, 'n');
    const std::string value_1024(1024, 'v');
    const std::string value_1025(1025, 'v');
    TokenMap full_with_new_value = full_map();
    full_with_new_value["k00"] = {nullopt, "w", "deck"};
    const TokenMap a_deck = {{"a", {nullopt, "1", "deck"}}};

    const Case cases[] = {
        {"a first token", {}, "deck", {{"a", "1"}}, nullopt, nullopt, true, a_deck},
        {"a bad name after a good change fails as a whole",
         {},
         "deck",
         {{"a", "1"}, {long_name, "2"}},
         nullopt,
         "a token's name is 1 to 128 bytes",
         false,
         {}},
        {"an empty name",
         a_deck,
         "deck",
         {{"", "1"}},
         nullopt,
         "a token's name is 1 to 128 bytes",
         false,
         a_deck},
        {"an empty name is refused on removal too",
         a_deck,
         "deck",
         {{"", nullopt}},
         nullopt,
         "a token's name is 1 to 128 bytes",
         false,
         a_deck},
        {"names and values at their limits",
         {},
         "deck",
         {{name_128, value_1024}},
         nullopt,
         nullopt,
         true,
         {{name_128, {nullopt, value_1024, "deck"}}}},
        {"a value one byte too long",
         a_deck,
         "deck",
         {{"b", value_1025}},
         nullopt,
         "a token's value is at most 1024 bytes",
         false,
         a_deck},
        {"the same value, source and expiry is no change",
         a_deck,
         "deck",
         {{"a", "1"}},
         nullopt,
         nullopt,
         false,
         a_deck},
        {"the same value from another source is a change",
         a_deck,
         "hook",
         {{"a", "1"}},
         nullopt,
         nullopt,
         true,
         {{"a", {nullopt, "1", "hook"}}}},
        {"the same value with an expiry is a change",
         a_deck,
         "deck",
         {{"a", "1"}},
         5000,
         nullopt,
         true,
         {{"a", {NOW + 5000, "1", "deck"}}}},
        {"a full map takes new values for its names",
         full_map(),
         "deck",
         {{"k00", "w"}},
         nullopt,
         nullopt,
         true,
         full_with_new_value},
        {"a full map refuses a new name",
         full_map(),
         "deck",
         {{"new", "w"}},
         nullopt,
         "at most 64 tokens",
         false,
         full_map()},
        {"removing a name that is not there",
         a_deck,
         "deck",
         {{"b", nullopt}},
         nullopt,
         nullopt,
         false,
         a_deck},
        {"removing a name", a_deck, "deck", {{"a", nullopt}}, nullopt, nullopt, true, {}},
        {"set then removed in one patch still counts as a change",
         {},
         "deck",
         {{"a", "1"}, {"a", nullopt}},
         nullopt,
         nullopt,
         true,
         {}},
        {"a time to live of 0 lapses one millisecond later",
         {},
         "deck",
         {{"a", "1"}},
         0,
         nullopt,
         true,
         {{"a", {NOW + 1, "1", "deck"}}}},
        {"a time to live of two days is cut to one",
         {},
         "deck",
         {{"a", "1"}},
         2 * TOKEN_TTL_MAX_MS,
         nullopt,
         true,
         {{"a", {NOW + TOKEN_TTL_MAX_MS, "1", "deck"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TokenMap map = c.before;
        const auto result = patch_tokens(map, c.source, c.changes, c.ttl, NOW);
        if (c.refused) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, *c.refused);
            EXPECT_EQ(result.error().code_word(), "bad_params");
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, c.changed);
        }
        EXPECT_EQ(map, c.after);
    }
}

TEST(Tokens, SweepRemovesWhatLapsedByNow) {
    TokenMap map = {{"early", {NOW - 1, "1", "s"}},
                    {"now", {NOW, "2", "s"}},
                    {"later", {NOW + 1, "3", "s"}},
                    {"never", {nullopt, "4", "s"}}};
    EXPECT_TRUE(expire_tokens(map, NOW));
    EXPECT_EQ(map, (TokenMap{{"later", {NOW + 1, "3", "s"}}, {"never", {nullopt, "4", "s"}}}));
    EXPECT_FALSE(expire_tokens(map, NOW));
}

TEST(Tokens, PersistedFormReadsBackAndSkipsBadEntries) {
    const Json stored = Json::parse(fmt::format(
        R"({{"z": {{"value": "last", "source": "deck", "expires_at_ms": null}},
            "a": {{"value": "first", "source": "cli", "expires_at_ms": {}}},
            "lapsed": {{"value": "x", "source": "s", "expires_at_ms": {}}},
            "number": {{"value": 5, "source": "s"}},
            "no_source": {{"value": "v"}},
            "odd_expiry": {{"value": "v", "source": 7, "expires_at_ms": -3}},
            "not_an_object": "v"}})",
        NOW + 10, NOW));
    const TokenMap map = tokens_from_persisted(stored, NOW);
    const TokenMap expected = {{"a", {NOW + 10, "first", "cli"}},
                               {"no_source", {nullopt, "v", ""}},
                               {"odd_expiry", {nullopt, "v", ""}},
                               {"z", {nullopt, "last", "deck"}}};
    EXPECT_EQ(map, expected);

    EXPECT_EQ(tokens_persisted(map).dump(),
              fmt::format(R"({{"a":{{"value":"first","source":"cli","expires_at_ms":{}}},)"
                          R"("no_source":{{"value":"v","source":"","expires_at_ms":null}},)"
                          R"("odd_expiry":{{"value":"v","source":"","expires_at_ms":null}},)"
                          R"("z":{{"value":"last","source":"deck","expires_at_ms":null}}}})",
                          NOW + 10));
    EXPECT_EQ(tokens_from_persisted(tokens_persisted(map), NOW), map);
    EXPECT_EQ(tokens_client(map).dump(),
              R"({"a":"first","no_source":"v","odd_expiry":"v","z":"last"})");

    EXPECT_TRUE(tokens_from_persisted(Json::array({1, 2}), NOW).empty());
    EXPECT_EQ(tokens_persisted({}).dump(), "{}");
}

TEST(Tokens, NamesAreOrderedByTheirBytes) {
    TokenMap map;
    const std::vector<TokenChange> changes = {{"\xc3\xa9", "e"}, {"Z", "z"}, {"a", "a"}};
    ASSERT_TRUE(patch_tokens(map, "s", changes, nullopt, NOW).has_value());
    EXPECT_EQ(tokens_client(map).dump(), "{\"Z\":\"z\",\"a\":\"a\",\"\xc3\xa9\":\"e\"}");
}

}  // namespace
}  // namespace brisel_mux::serve::session
