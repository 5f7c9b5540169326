#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "helpers.hpp"

namespace brisel_mux::mcp_image {
namespace {

using namespace testing;
using base::json::Json;
namespace fs = std::filesystem;

TEST(Slug, Cases) {
    const std::pair<std::string, std::string> cases[] = {
        {"A red fox, at dawn!!", "a-red-fox-at-dawn"},
        {"?!. ,;", "picture"},
        {"", "picture"},
        {"one two three four five six seven eight", "one-two-three-four-five-six"},
        {"Ärger ÜBER Straße 42", "ärger-über-straße-42"},
        {"ΣΟΦΙΑ", "σοφια"},
        {"aaaa bbbb cccc dddd eeee ffffffffffffffffffffffffffffffffffffffff",
         "aaaa-bbbb-cccc-dddd-eeee-fffffffffffffffffffffff"},
        {"日本の 猫", "日本の-猫"},
    };
    for (const auto& [prompt, want] : cases) EXPECT_EQ(slug(prompt), want) << prompt;
    EXPECT_EQ(slug("aaaa bbbb cccc dddd eeee ffffffffffffffffffffffffffffffffffffffff").size(),
              48u);
}

TEST(SaveHome, FirstOfThree) {
    World w;
    EXPECT_EQ(save_home(w.env()), w.dir.path() / "data" / "brisel");
    w.vars.erase("XDG_DATA_HOME");
    w.vars["LOCALAPPDATA"] = "/l";
    EXPECT_EQ(save_home(w.env()), fs::path("/l/brisel"));
    w.vars.erase("LOCALAPPDATA");
    EXPECT_EQ(save_home(w.env()), fs::path(w.vars["HOME"]) / ".local/share/brisel");
    w.vars.erase("HOME");
    EXPECT_EQ(save_home(w.env()), std::nullopt);
    const std::string bytes = "x";
    auto saved = save_picture(base::as_bytes(bytes), "p", std::nullopt, w.env(), {});
    EXPECT_EQ(saved.error(), "no home to save the picture in");
}

TEST(SaveHome, AFolderThatCannotBeMade) {
    World w;
    write(w.dir.path() / "file", "x");
    const std::string to = (w.dir.path() / "file" / "sub" / "p.png").string();
    const std::string bytes = "x";
    auto saved = save_picture(base::as_bytes(bytes), "p", to, w.env(), {});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with((w.dir.path() / "file" / "sub").string() + ": "))
        << saved.error();
}

TEST(Redact, ShortensPicturesOnly) {
    const Json in = Json::parse(
        R"~({"images":[{"image_url":"data:image/png;base64,QUFBQQ=="}],"b64_json":"QUJD",)~"
        R"~("data":[{"b64_json":"QUJDRA==","n":1}],"note":"data:no comma","b64_json_x":"data:,"})~");
    EXPECT_EQ(redact(in).dump(),
              R"~({"images":[{"image_url":"data:image/png;base64,(8 characters)"}],)~"
              R"~("b64_json":"(4 characters of base64)","data":[{"b64_json":"(8 characters of )~"
              R"~(base64)","n":1}],"note":"data:no comma","b64_json_x":"data:,(0 characters)"})~");
}

TEST(RequestLog, OnlyTheValueTrueTurnsItOn) {
    World w;
    const std::pair<std::string, bool> cases[] = {
        {R"({"plugins":{"pictures":{"log":true}}})", true},
        {R"({"plugins":{"pictures":{"log":"true"}}})", false},
        {R"({"plugins":{"pictures":{"log":1}}})", false},
        {R"({"plugins":{"pictures":{"log":false}}})", false},
        {R"({"plugins":{"pictures":{}}})", false},
        {R"({"plugins":[true]})", false},
        {"not json", false},
    };
    EXPECT_FALSE(log_enabled(w.env()));
    for (const auto& [text, on] : cases) {
        w.settings(text);
        EXPECT_EQ(log_enabled(w.env()), on) << text;
    }
    w.vars.erase("XDG_CONFIG_HOME");
    write(fs::path(w.vars["HOME"]) / ".config/brisel/settings.json", cases[0].first);
    EXPECT_TRUE(log_enabled(w.env()));
}

Request sample_request() {
    Request r;
    r.url = "https://x/backend-api/codex/images/edits";
    r.headers = {{"Authorization", "Bearer " + TOKEN}, {"originator", "codex_cli_rs"}};
    r.body = Json::parse(R"({"images":[{"image_url":"data:image/png;base64,QUFB"}],"prompt":"p"})");
    return r;
}

TEST(RequestLog, EntryHidesSecretsAndShortensPictures) {
    World w;
    Exchange ex;
    ex.answer = Answer{200,
                       {{"content-type", "application/json"},
                        {"set-cookie", "session=" + TOKEN},
                        {"x-odd", "caf\xc3\xa9"}},
                       R"({"data":[{"b64_json":"QUJD"}]})"};
    const auto at = base::WallTime{} + std::chrono::seconds(1'700'000'000);
    log_exchange(w.env(), at, sample_request(), ex, std::chrono::milliseconds(12));
    Exchange failed{std::nullopt, "the image service did not answer: refused"};
    log_exchange(w.env(), at, sample_request(), failed, std::chrono::milliseconds(3));
    const std::string log = test_support::read_file(w.logs() / "pictures.log");
    EXPECT_EQ(log.find(TOKEN), std::string::npos);
    EXPECT_EQ(
        log,
        R"~({"at":"2023-11-14T22:13:20Z","took_ms":12,"request":{"method":"POST",)~"
        R"~("url":"https://x/backend-api/codex/images/edits","headers":{"Authorization":)~"
        R"~("Bearer (hidden)","originator":"codex_cli_rs"},"body":{"images":[{"image_url":)~"
        R"~("data:image/png;base64,(4 characters)"}],"prompt":"p"}},"response":{"status":200,)~"
        R"~("headers":{"content-type":"application/json","set-cookie":"(hidden)","x-odd":)~"
        R"~("(not text)"},"body":{"data":[{"b64_json":"(4 characters of base64)"}]}}})~"
        "\n"
        R"~({"at":"2023-11-14T22:13:20Z","took_ms":3,"request":{"method":"POST",)~"
        R"~("url":"https://x/backend-api/codex/images/edits","headers":{"Authorization":)~"
        R"~("Bearer (hidden)","originator":"codex_cli_rs"},"body":{"images":[{"image_url":)~"
        R"~("data:image/png;base64,(4 characters)"}],"prompt":"p"}},"response":{"error":)~"
        R"~("the image service did not answer: refused"}})~"
        "\n");
}

TEST(RequestLog, RotatesAtFiveMebibytes) {
    for (const uint64_t size : {LOG_ROTATE_AT - 1, LOG_ROTATE_AT}) {
        World w;
        write(w.logs() / "pictures.log", std::string(size, 'o'));
        write(w.logs() / "pictures.log.1", "older");
        log_exchange(w.env(), {}, sample_request(), {std::nullopt, "x"}, {});
        const bool rotated = size == LOG_ROTATE_AT;
        EXPECT_EQ(fs::file_size(w.logs() / "pictures.log.1"), rotated ? size : 5u) << size;
        const auto now = fs::file_size(w.logs() / "pictures.log");
        EXPECT_EQ(now > size, !rotated) << size;
        EXPECT_LT(now, rotated ? 1000u : size + 1000u);
    }
}

TEST(RequestLog, NothingWithoutAHome) {
    World w;
    w.vars.erase("XDG_DATA_HOME");
    w.vars.erase("HOME");
    log_exchange(w.env(), {}, sample_request(), {std::nullopt, "x"}, {});
    EXPECT_FALSE(fs::exists(w.dir.path() / "data"));
}

}  // namespace
}  // namespace brisel_mux::mcp_image
