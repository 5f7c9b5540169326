#include <gtest/gtest.h>

#include "brisel_mux/serve/palette.hpp"
#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

using SettingsTest = VerbTest;

std::optional<std::vector<std::string>> shell_of(brain::Brain& brain) {
    auto ref = brain.plane();
    return ref.plane.session().shell;
}

TEST_F(SettingsTest, ConfigureReadsAndSetsTheDefaultShell) {
    struct Step {
        std::string params;
        std::string answer;  // the result, or the refusal's message
        std::optional<std::vector<std::string>> shell_after;
    };
    using Shell = std::vector<std::string>;
    const std::vector<Step> steps = {
        // Nothing given: the current shell, none yet.
        {R"({})", R"({"shell":null})", std::nullopt},
        {R"({"shell": "bash"})", "shell is a list of strings", std::nullopt},
        {R"({"shell": ["bash", 2]})", "shell is a list of strings", std::nullopt},
        {R"({"shell": ["zsh", "-l"]})", R"({"shell":["zsh","-l"]})", Shell{"zsh", "-l"}},
        // An empty list and null leave it as it was.
        {R"({"shell": []})", R"({"shell":["zsh","-l"]})", Shell{"zsh", "-l"}},
        {R"({"shell": null})", R"({"shell":["zsh","-l"]})", Shell{"zsh", "-l"}},
        {R"({"shell": ["fish"]})", R"({"shell":["fish"]})", Shell{"fish"}},
    };
    for (const auto& step : steps) {
        auto response = call("mux.configure", base::json::parse(step.params).value());
        ASSERT_TRUE(response) << step.params;
        if (response->error) {
            EXPECT_EQ(response->error->code, "bad_params") << step.params;
            EXPECT_EQ(response->error->message, step.answer) << step.params;
        } else {
            EXPECT_EQ(base::json::dump(response->result.value_or(Json())), step.answer)
                << step.params;
        }
        EXPECT_EQ(shell_of(*brain), step.shell_after) << step.params;
    }
}

TEST_F(SettingsTest, ThemeSetsTheLiveColoursAndKeepsEveryParameter) {
    ok("theme.set", Json{{"fg", "#AABBCC"}, {"palette", {"#010203", "#0a0b0c"}}});
    auto live = brain->palette();
    EXPECT_EQ(live.colors[palette::FOREGROUND], (vetch::ansi::Rgb{0xaa, 0xbb, 0xcc}));
    EXPECT_EQ(live.colors[0], (vetch::ansi::Rgb{1, 2, 3}));
    EXPECT_EQ(live.colors[1], (vetch::ansi::Rgb{10, 11, 12}));

    // A key with no colour slot is kept; a later call adds to what is kept.
    ok("theme.set", Json{{"bg", "#000000"}, {"font", "mono"}});
    auto ref = brain->plane();
    EXPECT_EQ(base::json::dump(ref.plane.session().theme.value_or(Json())),
              R"({"fg":"#AABBCC","palette":["#010203","#0a0b0c"],"bg":"#000000","font":"mono"})");
}

TEST_F(SettingsTest, ABadColourChangesNothing) {
    struct Case {
        Json params;
        std::string message;
    };
    Json many = Json::array();
    for (int i = 0; i < 257; ++i) many.push_back("#000000");
    const std::vector<Case> cases = {
        {Json{{"fg", "#abc"}}, "fg is not a #rrggbb colour"},
        {Json{{"cursor", "112233"}}, "cursor is not a #rrggbb colour"},
        {Json{{"bg", 0x112233}}, "bg is not a #rrggbb colour"},
        {Json{{"palette", {"#000000", "red"}}}, "a palette entry is not a #rrggbb colour"},
        {Json{{"palette", "#000000"}}, "palette is a list of colours"},
        {Json{{"palette", many}}, "palette has at most 256 colours"},
    };
    ok("theme.set", Json{{"fg", "#102030"}});
    auto live = brain->palette();
    for (const auto& c : cases) {
        auto error = refused("theme.set", c.params);
        EXPECT_EQ(error.code, "bad_params") << c.params;
        EXPECT_EQ(error.message, c.message) << c.params;
        EXPECT_EQ(brain->palette(), live) << c.params;
        auto ref = brain->plane();
        EXPECT_EQ(ref.plane.session().theme, (Json{{"fg", "#102030"}})) << c.params;
    }
}

TEST_F(SettingsTest, ThemeSendsNoSessionDelta) {
    call("session.subscribe");
    conn->clear();
    ok("theme.set", Json{{"fg", "#102030"}});
    EXPECT_TRUE(conn->events().empty());
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing
