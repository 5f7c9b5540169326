#include "brisel_mux/serve/keys.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brisel_mux/serve/paste.hpp"

namespace brisel_mux::serve {
namespace {

std::string typed(std::string_view name, uint8_t flags = 0, bool app_cursor = false) {
    auto key = keys::parse(name);
    EXPECT_TRUE(key.has_value()) << name;
    if (!key) return "<refused>";
    const base::Bytes bytes = keys::encode(*key, flags, app_cursor);
    return std::string(bytes.begin(), bytes.end());
}

struct KeyCase {
    std::string_view name;
    uint8_t flags;
    bool app_cursor;
    std::string bytes;
};

TEST(Keys, EncodeTable) {
    const std::vector<KeyCase> cases = {
        {"ctrl+c", 0, false, "\x03"},
        {"C-c", 0, false, "\x03"},
        {"  Ctrl + C ", 0, false, "\x03"},
        {"shift+tab", 0, false, "\x1b[Z"},
        {"ctrl+shift+tab", 0, false, "\x1b[Z"},
        {"A", 0, false, "A"},
        {"ctrl+A", 0, false, "\x01"},
        {"f", 0, false, "f"},
        {"f5", 0, false, "\x1b[15~"},
        {"F12", 0, false, "\x1b[24~"},
        {"f1", 0, false, "\x1bOP"},
        {"f13", 0, false, ""},
        {"+", 0, false, "+"},
        {"up", 0, true, "\x1bOA"},
        {"shift+up", 0, true, "\x1b[1;2A"},
        {"alt+x", 0, false, "\x1bx"},
        {"alt+ctrl+a", 0, false, "\x1b\x01"},
        {"super+a", 0, false, "\x1b[97;9u"},
        {"ctrl+a", 1, false, "\x1b[97;5u"},
        {"enter", 1, false, "\r"},
        {"shift+enter", 1, false, "\x1b[13;2u"},
        {"shift+left", 1, false, "\x1b[1;2D"},
        {"enter", 8, false, "\x1b[13;1u"},
        {"a", 8, false, "\x1b[97;1u"},
        {"a", 8 + 16, false, "\x1b[97;1;97u"},
        {"shift+enter", 0, false, "\r"},
        {"pgdn", 0, false, "\x1b[6~"},
        {"ctrl+pgup", 0, false, "\x1b[5;5~"},
        {"ctrl+space", 0, false, std::string(1, '\0')},
        {"ctrl+/", 0, false, "\x1f"},
        {"shift+1", 0, false, "1"},
        {"esc", 0, false, "\x1b"},
        {"backspace", 0, false, "\x7f"},
        {"double-quote", 0, false, "\""},
        {"alt+f13", 0, false, "\x1b"},
        {"shift+a", 4 + 8, false, "\x1b[97:65;2u"},
        {"a", 2, false, "a"},
        {"left", 2, false, "\x1b[57417;1:1u"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed(c.name, c.flags, c.app_cursor), c.bytes)
            << c.name << " flags " << int(c.flags);
    }
}

TEST(Keys, RefusedNames) {
    for (std::string_view name :
         {"ctrl+alt", "a+b", "ctrl+", "ctrl++", "+a", "f256", "", "shift", "nosuchkey"}) {
        auto key = keys::parse(name);
        ASSERT_FALSE(key.has_value()) << name;
        EXPECT_EQ(key.error().message(), "unsupported key " + std::string(name));
    }
    auto f255 = keys::parse("f255");
    ASSERT_TRUE(f255.has_value());
    EXPECT_EQ(f255->kind, keys::Kind::F);
    EXPECT_EQ(f255->number, 255);
}

TEST(Keys, EncodeAllStopsAtTheFirstBadName) {
    const std::vector<std::string> good = {"h", "i", "enter"};
    auto bytes = keys::encode_all(good, 0, false);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hi\r");
    const std::vector<std::string> bad = {"h", "ctrl+", "x"};
    auto refused = keys::encode_all(bad, 0, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().name, "ctrl+");
}

TEST(Paste, Framing) {
    struct Case {
        std::string text;
        bool bracketed;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"x\x1b[201~y", true, "\x1b[200~xy\x1b[201~"},
        {"\x1b[200~ab", true, "\x1b[200~ab\x1b[201~"},
        {"", true, "\x1b[200~\x1b[201~"},
        {"", false, ""},
        {"x\x1b[201~y", false, "x\x1b[201~y"},
        // A marker that forms only once the inner one is gone goes too.
        {"\x1b[20\x1b[201~1~z", true, "\x1b[200~z\x1b[201~"},
    };
    for (const auto& c : cases) {
        const base::Bytes out = paste::paste_bytes(base::as_bytes(c.text), c.bracketed);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace brisel_mux::serve
