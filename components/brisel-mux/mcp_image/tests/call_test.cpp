#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "helpers.hpp"

namespace brisel_mux::mcp_image {
namespace {

using namespace testing;
using base::json::Json;
namespace fs = std::filesystem;

// Tool calls against the loopback fake, in this process.
class Call : public ::testing::Test {
protected:
    World world;
    fake_image::FakeImageService fake{world.dir.path()};
    base::ManualClock clock{base::WallTime{} + std::chrono::seconds(1'700'000'000)};
    std::chrono::milliseconds limit{EXCHANGE_LIMIT};

    void SetUp() override { world.serve_at(fake); }

    Outcome call(const Json& params) {
        mcp_image::Setup s;
        s.env = world.env();
        s.clock = &clock;
        s.pid = 0x1234;
        s.limit = limit;
        s.make_http = [](const HttpOptions& o) { return curl_http(o); };
        return call_tool(params, s);
    }
    static Json generate(std::string prompt, Json extra = Json::object()) {
        Json args = Json::object({{"prompt", std::move(prompt)}});
        for (auto& [k, v] : extra.items()) args[k] = v;
        return Json::object({{"name", "generate_image"}, {"arguments", args}});
    }
    static Json edit(Json images) {
        return Json::object({{"name", "edit_image"},
                             {"arguments", {{"prompt", "make it blue"}, {"images", images}}}});
    }
};

TEST_F(Call, SavesThePictureTheServiceDrew) {
    const std::string picture = png(640, 480);
    fake.script({200, {}, picture_answer(picture)});
    auto out = call(generate("A red fox, at dawn!!"));
    const fs::path saved = world.images() / "1700000000-a-red-fox-at-dawn.png";
    EXPECT_EQ(out, (Outcome{false,
                            "Saved " + saved.string() + " (640x480) - read that file to see it."}));
    EXPECT_EQ(test_support::read_file(saved), picture);

    const auto got = fake.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/backend-api/codex/images/generations");
    EXPECT_EQ(got[0].body,
              R"({"prompt":"A red fox, at dawn!!","background":"opaque","model":"gpt-image-2",)"
              R"("quality":"auto","size":"auto"})");
    std::vector<std::string> names;
    for (const auto& [name, value] : got[0].headers) {
        if (name == "Authorization") EXPECT_EQ(value, "Bearer " + TOKEN);
        if (name == "x-codex-image-turn-id") EXPECT_EQ(value, "brisel-17979cfe362a0000-1234");
        if (name == "ChatGPT-Account-ID") EXPECT_EQ(value, "acct-1");
        if (name == "User-Agent") EXPECT_TRUE(value.starts_with("codex_cli_rs/0.163.0 ("));
        names.push_back(name);
    }
    const std::vector<std::string> in_order = {"Authorization", "originator",
                                               "User-Agent",    "x-codex-image-turn-id",
                                               "Content-Type",  "ChatGPT-Account-ID"};
    std::vector<std::string> ours;
    for (const auto& n : names) {
        if (std::find(in_order.begin(), in_order.end(), n) != in_order.end()) ours.push_back(n);
    }
    EXPECT_EQ(ours, in_order);
}

TEST_F(Call, ServiceAnswersBecomeTheirTexts) {
    struct Case {
        long status;
        std::string body;
        std::string text;
    };
    const std::string expired =
        "the ChatGPT login codex keeps has expired or was refused: run codex once (it renews its "
        "login; brisel never writes it) and ask again";
    const std::string limit_text = "the picture limit of this ChatGPT account is reached";
    const Case cases[] = {
        {401, "{}", expired},
        {403, "nope", expired},
        {429, R"({"error":{"message":"slow down","resets_at":1700003600}})",
         limit_text + ": slow down; it resets at 1700003600 (unix time) - not asked again"},
        {429, "{}", limit_text + " - not asked again"},
        {429, R"({"error":{"resets_at":1700003600.5}})", limit_text + " - not asked again"},
        {500, "<html><body>oops</body></html>", "the image service refused (HTTP 500)"},
        {201, picture_answer(png(1, 1)), "the image service refused (HTTP 201)"},
        {418, R"({"error":{"message":"teapot"}})", "the image service refused (HTTP 418): teapot"},
        {200, R"({"data":[]})", "the image service answered with no picture"},
        {200, R"({"data":[{"b64_json":"abc"}]})", "the image service's picture is not base64"},
    };
    for (const auto& c : cases) {
        fake.script({c.status, {}, c.body});
        EXPECT_EQ(call(generate("x")), (Outcome{true, c.text})) << c.status << " " << c.body;
    }
}

TEST_F(Call, UnreadableAnswers) {
    fake.script({200, {}, "\xff\xfe not text"});
    auto out = call(generate("x"));
    EXPECT_TRUE(out.is_error);
    EXPECT_TRUE(out.text.starts_with("the image service's answer could not be read: ")) << out.text;

    fake.script({200, {}, std::string(BODY_LIMIT + 1, 'a')});
    out = call(generate("x"));
    EXPECT_EQ(out.text,
              "the image service's answer could not be read: the answer is longer than "
              "67108864 bytes");
}

TEST_F(Call, AServiceThatNeverAnswersTimesOut) {
    limit = std::chrono::milliseconds(300);
    fake.script({200, {}, "", {}, /*never_answer=*/true});
    auto out = call(generate("x"));
    EXPECT_TRUE(out.is_error);
    EXPECT_TRUE(out.text.starts_with("the image service did not answer: ")) << out.text;
}

TEST(CallTrust, AnUntrustedServiceIsNotAnswered) {
    World world;
    fake_image::FakeImageService fake(world.dir.path(), /*trusted=*/false);
    world.serve_at(fake);
    fake.script({200, {}, picture_answer(png(2, 2))});
    mcp_image::Setup s;
    s.env = world.env();
    s.make_http = [](const HttpOptions& o) { return curl_http(o); };
    auto out =
        call_tool(Json::object({{"name", "generate_image"}, {"arguments", {{"prompt", "x"}}}}), s);
    EXPECT_TRUE(out.is_error);
    EXPECT_TRUE(out.text.starts_with("the image service did not answer: ")) << out.text;
    EXPECT_FALSE(fs::exists(world.images()));
}

TEST_F(Call, EditSendsPicturesAsDataUrls) {
    fake.script({200, {}, picture_answer("not a png")});
    write(world.dir.path() / "a.PNG", "AAA");
    auto out = call(edit(Json::array({(world.dir.path() / "a.PNG").string()})));
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_TRUE(out.text.ends_with("-make-it-blue.png - read that file to see it.")) << out.text;
    auto got = fake.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, "/backend-api/codex/images/edits");
    EXPECT_TRUE(got[0].body.starts_with(
        R"({"images":[{"image_url":"data:image/png;base64,QUFB"}],"prompt":"make it blue")"))
        << got[0].body;

    Json five = Json::array();
    for (const char* name : {"1.png", "2.jpg", "3.jpeg", "4.webp", "5.gif"}) {
        write(world.dir.path() / name, name);
        five.push_back((world.dir.path() / name).string());
    }
    Json params = edit(five);
    params["arguments"]["save_to"] = (world.dir.path() / "second.png").string();
    out = call(params);
    EXPECT_FALSE(out.is_error) << out.text;
    got = fake.received();
    auto body = Json::parse(got.back().body);
    ASSERT_EQ(body["images"].size(), 5u);
    EXPECT_TRUE(
        body["images"][4]["image_url"].get<std::string>().starts_with("data:image/gif;base64,"));
}

TEST_F(Call, EditRefusals) {
    write(world.dir.path() / "p.bmp", "x");
    const std::string missing = (world.dir.path() / "missing.png").string();
    struct Case {
        Json images;
        std::string text;
    };
    const Case cases[] = {
        {Json::array(), "`images` takes 1 to 5 paths"},
        {Json::array({"a.png", "a.png", "a.png", "a.png", "a.png", "a.png"}),
         "`images` takes 1 to 5 paths"},
        {"a.png", "`images` takes 1 to 5 paths"},
        {Json::array({7}), "an image path is not text"},
        {Json::array({"p.bmp"}), "p.bmp: only png, jpeg, webp and gif are taken"},
        {Json::array({missing}), missing + ": No such file or directory"},
        // The second bad path is never looked at.
        {Json::array({"p.bmp", 7}), "p.bmp: only png, jpeg, webp and gif are taken"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(edit(c.images)), (Outcome{true, c.text}));
    EXPECT_TRUE(fake.received().empty());
}

TEST_F(Call, ArgumentAndPlaceRefusalsComeBeforeTheLogin) {
    const std::string wsl =
        "pictures are drawn in the deck's own panes: this one is in a WSL distro, whose codex "
        "login is not the account the deck chose";
    const std::string ssh =
        "pictures are drawn in the deck's own panes: this one is behind ssh, whose codex login "
        "is not the account the deck chose";
    world.login("not json at all");
    EXPECT_EQ(call(Json::object({{"name", "draw"}})),
              (Outcome{true, "say what to draw: `prompt` is empty"}));
    EXPECT_EQ(call(Json::object({{"name", "draw"}, {"arguments", {{"prompt", "x"}}}})),
              (Outcome{true, "no tool draw"}));
    EXPECT_EQ(call(Json(nullptr)), (Outcome{true, "say what to draw: `prompt` is empty"}));
    EXPECT_EQ(call(generate(" \t\u3000")), (Outcome{true, "say what to draw: `prompt` is empty"}));
    world.vars["SSH_CONNECTION"] = "1.2.3.4 5 6.7.8.9 22";
    EXPECT_EQ(call(generate("x")), (Outcome{true, ssh}));
    world.vars["WSL_DISTRO_NAME"] = "Debian";
    EXPECT_EQ(call(generate("x")), (Outcome{true, wsl}));
    EXPECT_EQ(call(edit(Json::array())), (Outcome{true, "`images` takes 1 to 5 paths"}));
    world.vars["WSL_DISTRO_NAME"] = "\xff";  // not Unicode: unset
    EXPECT_EQ(call(generate("x")), (Outcome{true, ssh}));
    EXPECT_TRUE(fake.received().empty());
}

TEST_F(Call, LoginRefusals) {
    const std::string not_chatgpt =
        "codex is not logged in with ChatGPT here: pictures are drawn on a ChatGPT subscription, "
        "not an API key - run `codex login`";
    const fs::path file = world.dir.path() / "codex" / "auth.json";
    struct Case {
        std::optional<std::string> auth;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt,
         "codex is not logged in here (" + file.string() + " is not there): run `codex login`"},
        {"{not json", "codex's auth.json is not JSON"},
        {R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-x","tokens":{"access_token":"t"}})",
         not_chatgpt},
        {R"({"auth_mode":"chatgpt","tokens":{"access_token":""}})", not_chatgpt},
        {R"({"auth_mode":"chatgpt","tokens":{"access_token":5}})", not_chatgpt},
        {R"({"tokens":{"access_token":"t"}})", not_chatgpt},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        if (c.auth) world.login(*c.auth);
        EXPECT_EQ(call(generate("x")), (Outcome{true, c.text})) << c.auth.value_or("(none)");
    }
    EXPECT_TRUE(fake.received().empty());

    world.vars.erase("CODEX_HOME");
    world.vars.erase("HOME");
    EXPECT_EQ(call(generate("x")), (Outcome{true, "no home to find codex's login in"}));
}

TEST_F(Call, TokensModeAndNoAccountAreTaken) {
    world.login(R"({"auth_mode":"chatgptAuthTokens","tokens":{"access_token":"t2"}})");
    fake.script({200, {}, picture_answer("pic")});
    EXPECT_FALSE(call(generate("x", {{"transparent_background", true}})).is_error);
    const auto got = fake.received();
    ASSERT_EQ(got.size(), 1u);
    for (const auto& [name, value] : got[0].headers) EXPECT_NE(name, "ChatGPT-Account-ID");
    EXPECT_NE(got[0].body.find(R"("background":"transparent")"), std::string::npos);
}

TEST_F(Call, TheSamePromptTwiceInOneSecondNeverOverwrites) {
    fake.script({200, {}, picture_answer("first")});
    ASSERT_FALSE(call(generate("Same")).is_error);
    fake.script({200, {}, picture_answer("second")});
    const fs::path saved = world.images() / "1700000000-same.png";
    EXPECT_EQ(call(generate("Same")), (Outcome{true, saved.string() + ": File exists"}));
    EXPECT_EQ(test_support::read_file(saved), "first");
}

TEST_F(Call, SaveToMakesItsFolders) {
    fake.script({200, {}, picture_answer("pic")});
    const fs::path to = world.dir.path() / "new" / "deeper" / "p.png";
    EXPECT_EQ(call(generate("x", {{"save_to", to.string()}})),
              (Outcome{false, "Saved " + to.string() + " - read that file to see it."}));
    EXPECT_EQ(test_support::read_file(to), "pic");
}

TEST(CallOrigin, TheBuiltInOriginWhenUnset) {
    World world;
    struct Catch final : Http {
        std::string* url;
        explicit Catch(std::string* u) : url(u) {}
        Exchange post(const std::string& u, const Headers&, const std::string&) override {
            *url = u;
            return {std::nullopt, "the image service did not answer: caught"};
        }
    };
    std::string url;
    mcp_image::Setup s;
    s.env = world.env();
    s.make_http = [&](const HttpOptions&) { return std::make_unique<Catch>(&url); };
    (void)call_tool(Json::object({{"name", "generate_image"}, {"arguments", {{"prompt", "x"}}}}),
                    s);
    EXPECT_EQ(url, "https://chatgpt.com/backend-api/codex/images/generations");
    EXPECT_EQ(origin(world.env()), DEFAULT_ORIGIN);
}

}  // namespace
}  // namespace brisel_mux::mcp_image
