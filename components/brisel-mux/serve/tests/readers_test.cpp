#include <fstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/base64.hpp"
#include "brisel_mux/serve/readers.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::readers {
namespace {

Json parse(std::string_view text) {
    return base::json::parse(text).value();
}

TEST(ReadersTest, TextReadersTakeEveryItemOrTheFirstRefusal) {
    struct Case {
        std::string name;
        std::function<base::Result<TextPairs, Refusal>(const Json&)> read;
        std::string input;
        TextPairs pairs;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"env", env_object, R"({"B": "2", "A": "1"})", {{"B", "2"}, {"A", "1"}}, ""},
        {"env", env_object, R"({"A": "1", "N": 2, "C": null})", {}, "env values are strings"},
        {"files", file_texts, R"({"a.toml": "x = 1"})", {{"a.toml", "x = 1"}}, ""},
        {"files", file_texts, R"({"a.toml": "x", "b.toml": 3})", {}, "file b.toml is not text"},
        {"named",
         named_files,
         R"([{"name": "a", "text": "1"}, {"name": "b", "text": ""}])",
         {{"a", "1"}, {"b", ""}},
         ""},
        {"named", named_files, R"([{"name": "a"}])", {}, "a file is {name, text}"},
        {"named", named_files, R"([{"name": "a", "text": 1}])", {}, "a file is {name, text}"},
        {"named", named_files, R"(["a"])", {}, "a file is {name, text}"},
    };
    for (const auto& c : cases) {
        auto read = c.read(parse(c.input));
        if (c.refusal.empty()) {
            ASSERT_TRUE(read) << c.input;
            EXPECT_EQ(*read, c.pairs) << c.input;
        } else {
            ASSERT_FALSE(read) << c.input;
            EXPECT_EQ(read.error(), Refusal::bad_params(c.refusal)) << c.input;
        }
    }
}

TEST(ReadersTest, StringListNamesItsParameter) {
    EXPECT_EQ(string_list(parse(R"(["a", ""])"), "argv").value(),
              (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(string_list(parse(R"(["a", 1])"), "argv").error(),
              Refusal::bad_params("argv is a list of strings"));
    EXPECT_EQ(string_list(parse(R"("a")"), "argv").error(),
              Refusal::bad_params("argv is a list of strings"));
}

TEST(ReadersTest, PatternsMatchUnicodeClassesAndKeepAsciiWordBoundaries) {
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {R"(^\w+$)", "héllo_1", true},
        {R"(^\w+$)", "a-b", false},
        {R"(^\d+$)", "٣4", true},  // an Arabic-Indic digit
        {R"(^\s$)", "\u00a0", true},
        {R"(^\s$)", "\u2003", true},
        {R"(^\S+$)", "é", true},
        {R"(^\W$)", "-", true},
        {R"(^\W$)", "é", false},
        {R"(^\D$)", "x", true},
        {R"(^[\w-]+$)", "é-x", true},
        {R"(^[\s,]+$)", "\u00a0,", true},
        {R"(^[^\d]$)", "٣", false},
        {R"(^[]\w]+$)", "]é", true},
        {R"(^[[:alpha:]\d]+$)", "a٣", true},
        {R"(^\Q\w\E$)", "\\w", true},
        {R"(\\w)", "\\w", true},
        {R"(\bcat\b)", "a cat!", true},
        // \b stays ASCII: an accented letter is no word character to it.
        {R"(\bcat\b)", "écat", true},
        {R"(\p{Greek}+)", "αβ", true},
    };
    for (const auto& c : cases) {
        auto compiled = patterns({c.pattern});
        ASSERT_TRUE(compiled) << c.pattern << ": " << compiled.error();
        EXPECT_EQ(re2::RE2::PartialMatch(c.text, *compiled->at(0)), c.matches)
            << c.pattern << " as " << unicode_pattern(c.pattern) << " on " << c.text;
    }
}

TEST(ReadersTest, APatternThatDoesNotCompileGivesTheLibrarysText) {
    auto compiled = patterns({"ok", "(open", "[bad"});
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error(), "missing ): (open");
    // Look-around is beyond the library: its own words say so.
    EXPECT_FALSE(patterns({"a(?=b)"}));
}

TEST(ReadersTest, ImagePathsBecomeDataUrlsOfTheirKind) {
    test_support::TempDir dir;
    auto write = [&](const std::string& name, const std::string& bytes) {
        auto path = (dir.path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    auto png = write("a.png", std::string("\x89PNG\0\1", 6));
    auto jpeg = write("B.JPEG", "jpeg bytes");
    auto images = image_paths(Json::array({png, jpeg}));
    ASSERT_TRUE(images) << images.error();
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[0]["image_url"],
              "data:image/png;base64," + base::base64::encode(std::string("\x89PNG\0\1", 6)));
    EXPECT_EQ((*images)[1]["image_url"],
              "data:image/jpeg;base64," + base::base64::encode(std::string("jpeg bytes")));

    EXPECT_EQ(image_paths(Json::array({png, 3})).error(), "an image path is not text");
    auto bmp = write("c.bmp", "x");
    EXPECT_EQ(image_paths(Json::array({bmp})).error(),
              bmp + ": only png, jpeg, webp and gif are taken");
    auto missing = (dir.path() / "gone.gif").string();
    EXPECT_EQ(image_paths(Json::array({missing})).error(), missing + ": No such file or directory");
}

TEST(ReadersTest, ImageKindsComeFromTheLowerCasedEnding) {
    EXPECT_EQ(image_type("x.PNG"), "image/png");
    EXPECT_EQ(image_type("x.jpg"), "image/jpeg");
    EXPECT_EQ(image_type("x.Jpeg"), "image/jpeg");
    EXPECT_EQ(image_type("x.webp"), "image/webp");
    EXPECT_EQ(image_type("x.gif"), "image/gif");
    EXPECT_EQ(image_type("x.bmp"), std::nullopt);
    EXPECT_EQ(image_type("png"), std::nullopt);
}

TEST(ReadersTest, AtMostThirtyTwoTelemetryReadersRun) {
    auto count = std::make_shared<std::atomic<uint32_t>>(0);
    auto first = telemetry_readers(count, 30);
    ASSERT_TRUE(first);
    EXPECT_EQ(count->load(), 30u);
    // Three more than room: none is kept.
    auto over = telemetry_readers(count, 3);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), Refusal::bad_params("too many running telemetry readers"));
    EXPECT_EQ(count->load(), 30u);
    auto two = telemetry_readers(count, 2);
    ASSERT_TRUE(two);
    EXPECT_FALSE(telemetry_readers(count, 1));
    two->clear();
    EXPECT_EQ(count->load(), 30u);
    first->clear();
    EXPECT_EQ(count->load(), 0u);
}

struct FakeLookups final : TelemetryLookups {
    bool identity_valid(const Json& identity) const override { return identity.is_object(); }
    bool pane_exists(std::string_view pane) const override { return pane != "gone"; }
    std::optional<Json> binding(std::string_view pane) const override {
        if (pane == "unbound") return std::nullopt;
        return Json{{"session", "abc"}};
    }
    std::optional<std::string> agent(std::string_view pane) const override {
        if (pane == "shell") return "bash";
        return "claude";
    }
    std::optional<SourceLocator> authenticated_source(std::string_view pane) const override {
        if (pane == "nolocator") return std::nullopt;
        return SourceLocator{"sess", "file", 7, 9, 100, 200};
    }
};

TEST(ReadersTest, TelemetrySelectionsBindOrGiveTheFirstRefusal) {
    FakeLookups lookups;
    const Json id = Json{{"session", "abc"}};
    auto bound = telemetry_selections({{"p1", id}, {"p2", id}}, lookups);
    ASSERT_TRUE(bound);
    ASSERT_EQ(bound->size(), 2u);
    EXPECT_EQ((*bound)[1].pane_id, "p2");
    EXPECT_EQ((*bound)[0].kind, "file-collector-v1");
    EXPECT_EQ((*bound)[0].args, (std::array<std::string, 4>{"sess", "file", "7", "9"}));
    EXPECT_EQ((*bound)[0].series_second_max, 200u);

    struct Case {
        std::vector<TelemetrySelection> selections;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {{{"p1", id}, {"p1", id}}, "duplicate or invalid telemetry selection"},
        {{{"p1", Json("abc")}}, "duplicate or invalid telemetry selection"},
        {{{"gone", id}}, "telemetry pane no longer exists"},
        {{{"unbound", id}}, "telemetry session binding changed"},
        {{{"p1", Json{{"session", "other"}}}}, "telemetry session binding changed"},
        {{{"shell", id}}, "no authenticated source locator"},
        {{{"nolocator", id}}, "no authenticated source locator"},
    };
    for (const auto& c : cases) {
        auto read = telemetry_selections(c.selections, lookups);
        ASSERT_FALSE(read) << c.refusal;
        EXPECT_EQ(read.error(), Refusal::bad_params(c.refusal));
    }
}

}  // namespace
}  // namespace brisel_mux::serve::readers
