#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "glint/http_client.hpp"
#include "glint/keymap.hpp"
#include "glint/platform/app_menu.hpp"
#include "glint/platform/clipboard.hpp"

namespace {

using namespace glint::platform;

Image png(std::vector<uint8_t> bytes) {
    return Image::from_bytes(ImageFormat::Png, std::move(bytes));
}

TEST(ClipboardTest, TextJoinsTheStringEntriesOnly) {
    ClipboardItem mixed;
    mixed.entries = {ClipboardString{"a", "meta"}, png({1, 2}), ClipboardString{"b", {}}};
    ClipboardItem image_only(png({1}));
    struct Case {
        const char* name;
        ClipboardItem item;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"text, image, text", mixed, "ab"},
        {"image only", image_only, std::nullopt},
        {"no entries", ClipboardItem{}, std::nullopt},
        {"one empty text", ClipboardItem::new_string(""), ""},
        {"with metadata", ClipboardItem::new_string_with_metadata("x", "{}"), "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.item.text(), c.text) << c.name;
}

TEST(ClipboardTest, ItemsFromOneEntryAndStringsIntoText) {
    ClipboardItem from_entry(ClipboardEntry(ClipboardString{"t", "m"}));
    ASSERT_EQ(from_entry.entries.size(), 1u);
    EXPECT_EQ(std::get<ClipboardString>(from_entry.entries[0]).metadata, "m");
    EXPECT_EQ(ClipboardString({"text", "meta"}).into_text(), "text");

    Image image = png({9, 9, 9});
    ClipboardItem copied = ClipboardItem::new_image(image);
    EXPECT_EQ(std::get<Image>(copied.entries[0]), image) << "a copy with the same id";
}

TEST(ClipboardTest, MimeNamesAreExact) {
    struct Case {
        const char* mime;
        std::optional<ImageFormat> format;
    };
    const Case cases[] = {
        {"image/png", ImageFormat::Png},        {"image/jpeg", ImageFormat::Jpeg},
        {"image/jpg", ImageFormat::Jpeg},       {"image/webp", ImageFormat::Webp},
        {"image/gif", ImageFormat::Gif},        {"image/svg+xml", ImageFormat::Svg},
        {"image/bmp", ImageFormat::Bmp},        {"image/tiff", ImageFormat::Tiff},
        {"image/tif", ImageFormat::Tiff},       {"IMAGE/PNG", std::nullopt},
        {"image/png; charset=x", std::nullopt}, {" image/png", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(image_format_from_mime_type(c.mime), c.format) << c.mime;
}

TEST(ClipboardTest, AnImagesIdDependsOnItsBytesAlone) {
    EXPECT_EQ(png({1, 2, 3}).id, Image::from_bytes(ImageFormat::Gif, {1, 2, 3}).id);
    EXPECT_NE(png({1, 2, 3}).id, png({1, 2, 4}).id);
    EXPECT_NE(png({}).id, png({0}).id);
    EXPECT_EQ(Image::empty(), png({}));
}

struct TestAction final : glint::Action {
    int n;
    explicit TestAction(int n) : n(n) {}
    glint::TypeId type_id() const override { return glint::TypeId::of<TestAction>(); }
    std::unique_ptr<glint::Action> boxed_clone() const override {
        return std::make_unique<TestAction>(n);
    }
    bool partial_eq(const glint::Action& other) const override {
        auto* same = dynamic_cast<const TestAction*>(&other);
        return same && same->n == n;
    }
    std::string_view name() const override { return "test::TestAction"; }
};

TEST(AppMenuTest, OwnedMenusKeepKindsOrderActionsAndNames) {
    using namespace glint::platform::app_menu;
    std::vector<Menu> originals;
    {
        std::string prefix = "Fi";
        Menu submenu{prefix + "nd", {}};
        submenu.items.push_back(MenuItem{ActionItem{"Go", std::make_unique<TestAction>(1), 3}});
        Menu menu{prefix + "le", {}};
        menu.items.push_back(MenuItem{Separator{}});
        menu.items.push_back(MenuItem{std::move(submenu)});
        menu.items.push_back(MenuItem{OsMenu{"Services"}});
        menu.items.push_back(MenuItem{ActionItem{"Quit", std::make_unique<TestAction>(2), {}}});
        originals.push_back(std::move(menu));
    }
    OwnedMenu kept = owned(std::move(originals[0]));
    originals.clear();  // the originals and the texts they were built from are gone

    EXPECT_EQ(kept.name, "File");
    ASSERT_EQ(kept.items.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<Separator>(kept.items[0].value));
    const auto& sub = std::get<OwnedMenu>(kept.items[1].value);
    EXPECT_EQ(sub.name, "Find");
    const auto& go = std::get<OwnedActionItem>(sub.items[0].value);
    EXPECT_EQ(go.name, "Go");
    EXPECT_EQ(go.standard_action, 3);
    EXPECT_TRUE(go.action->partial_eq(TestAction(1)));
    EXPECT_EQ(std::get<OwnedOsMenu>(kept.items[2].value).name, "Services");
    const auto& quit = std::get<OwnedActionItem>(kept.items[3].value);
    EXPECT_EQ(quit.standard_action, std::nullopt);
    EXPECT_TRUE(quit.action->partial_eq(TestAction(2)));
}

TEST(KeymapTest, ClearEmptiesTheBindingsAndMovesTheVersion) {
    glint::Keymap keymap;
    keymap.add_binding({{"ctrl-k", "ctrl-c"}, std::make_unique<TestAction>(1)});
    keymap.add_binding({{"ctrl-k"}, std::make_unique<TestAction>(2)});
    keymap.add_binding({{"ctrl-k", "ctrl-c"}, std::make_unique<TestAction>(3), "Editor"});
    auto found = keymap.all_bindings_for_input({"ctrl-k", "ctrl-c"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].action->partial_eq(TestAction(1)));
    EXPECT_EQ(found[1].context_predicate, "Editor");
    uint64_t version = keymap.version();
    keymap.clear();
    EXPECT_EQ(keymap.size(), 0u);
    EXPECT_TRUE(keymap.all_bindings_for_input({"ctrl-k"}).empty());
    EXPECT_GT(keymap.version(), version);
}

TEST(NullHttpClientDeathTest, FailsOnTheFirstPollAndStopsOnTheSecond) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    glint::NullHttpClient client;
    EXPECT_EQ(client.type_name(), "glint::app::NullHttpClient");
    EXPECT_EQ(client.proxy(), std::nullopt);
    auto request = client.send({"GET", "http://127.0.0.1/", {}, {}});
    auto first = request->poll();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->has_value());
    EXPECT_EQ(first->error().message(), "No HttpClient available");
    EXPECT_DEATH((void)request->poll(), "polled after it completed");
}

}  // namespace
