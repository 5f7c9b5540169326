#include <set>

#include <gtest/gtest.h>

#include "os/envset.hpp"
#include "os/unixenv.hpp"

namespace brisel_mux::os {
namespace {

using envset::List;
using envset::wide;

List list(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    List out;
    for (auto [n, v] : pairs) out.emplace_back(wide(n), wide(v));
    return out;
}

std::vector<std::string> names(const List& l) {
    std::vector<std::string> out;
    for (const auto& p : l) out.push_back(envset::narrow(p.first));
    return out;
}

TEST(Envset, ComposeScrubsByOrigin) {
    auto agents = list({{"CLAUDECODE", "1"},
                        {"CLAUDE_CODE_SSE", "x"},
                        {"NO_COLOR", "1"},
                        {"ZUDEV_PANE_ID", "4"},
                        {"ZUDEV_OTHER", "5"},
                        {"git_terminal_prompt", "0"}});
    EXPECT_EQ(names(envset::compose(agents, {}, {})), (std::vector<std::string>{"NO_COLOR"}));
    EXPECT_EQ(names(envset::compose({}, agents, {})), (std::vector<std::string>{"ZUDEV_PANE_ID"}));
}

TEST(Envset, LaterSettingsWinAndMoveToTheEnd) {
    auto base = list({{"PATH", "/base"}, {"EDITOR", "vi"}, {"HOME", "/h"}});
    auto carried = list({{"Path", "/carried"}, {"EDITOR", ""}, {"TERM", "dumb"}});
    auto got = envset::compose(base, carried, envset::keeper_contract("main", 7));
    EXPECT_EQ(names(got),
              (std::vector<std::string>{"HOME", "Path", "BRISEL_MUX", "BRISEL_PANE", "TERM",
                                        "COLORTERM", "TERM_PROGRAM", "TERM_FEATURES"}));
    EXPECT_EQ(*envset::lookup(got, u"path"), u"/carried");
    EXPECT_EQ(*envset::lookup(got, u"TERM"), u"xterm-256color");
    EXPECT_EQ(*envset::lookup(got, u"BRISEL_PANE"), u"main/7");
}

TEST(Envset, ContractKeepsAPaneOfTheSameInstance) {
    const std::pair<const char*, bool> cases[] = {
        {"main/3", true},    {"other/3", false}, {"main/", false},
        {"main/3/x", false}, {"main3", false},
    };
    for (auto [value, kept] : cases) {
        auto got = envset::keeper_contract_over("main", 9, list({{"BRISEL_PANE", value}}));
        EXPECT_EQ(*envset::lookup(got, u"BRISEL_PANE"), kept ? wide(value) : u"main/9") << value;
    }
}

TEST(Envset, BlocksEncodeSortedAndParseBack) {
    EXPECT_EQ(envset::encode_block({}), (std::vector<char16_t>{0, 0}));
    EXPECT_EQ(envset::encode_block(list({{"b", "1"}, {"A", "2"}})),
              (std::vector<char16_t>{u'A', u'=', u'2', 0, u'b', u'=', u'1', 0, 0}));
    std::u16string block(u"=C:=C:\\x\0PATH=p\0junk\0\0AFTER=1\0\0", 31);
    auto parsed = envset::parse_block(std::span<const char16_t>(block.data(), block.size()));
    EXPECT_EQ(parsed, list({{"=C:", "C:\\x"}, {"PATH", "p"}}));

    auto bytes = envset::block_bytes(list({{"K", "v\u00e9"}}));
    EXPECT_EQ(*envset::parse_block_bytes(bytes), list({{"K", "v\u00e9"}}));
    uint8_t odd[7] = {};
    EXPECT_EQ(envset::parse_block_bytes(odd).error(),
              "an environment block of 7 bytes is not UTF-16");
}

TEST(Envset, Utf8BlocksEncodeSortedAndParseBack) {
    EXPECT_EQ(envset::utf8_block_bytes({}), base::Bytes{});
    const std::string sorted("A=2\0b=1\0", 8);
    EXPECT_EQ(envset::utf8_block_bytes(list({{"b", "1"}, {"A", "2"}})),
              base::Bytes(sorted.begin(), sorted.end()));
    static const char raw[] = "PATH=p\0K=v\xc3\xa9\0junk\0BAD=\xff\0\0AFTER=1\0";
    const std::string block(raw, sizeof raw - 1);
    EXPECT_EQ(*envset::parse_utf8_block(base::as_bytes(block)),
              list({{"PATH", "p"}, {"K", "v\u00e9"}, {"BAD", "\ufffd"}}));
    EXPECT_EQ(*envset::parse_utf8_block(envset::utf8_block_bytes(list({{"K", "v\u00e9"}}))),
              list({{"K", "v\u00e9"}}));
    EXPECT_EQ(*envset::parse_utf8_block({}), envset::List{});
    const std::string open("K=v", 3);
    EXPECT_EQ(envset::parse_utf8_block(base::as_bytes(open)).error(),
              "an environment block of 3 bytes does not end with a NUL");
}

TEST(Envset, Utf8ConversionReplacesInvalidInput) {
    EXPECT_EQ(wide("a\xc3\xa9\xf0\x9f\x98\x80"), u"a\u00e9\U0001F600");
    EXPECT_EQ(wide("\xff\xc3"), u"\uFFFD\uFFFD");
    // Each byte of an ill-formed sequence is replaced on its own.
    EXPECT_EQ(wide("\xe2\x82("), u"\uFFFD\uFFFD(");
    EXPECT_EQ(wide("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(wide("x\xf0\x9f\x98"), u"x\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(envset::narrow(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(envset::narrow(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(UnixEnv, Paths) {
    EXPECT_EQ(unixenv::merge_path("/a:/b::/a", "/c:/b"), "/a:/b:/c");
    EXPECT_EQ(unixenv::marked_path("hi\n__BRISEL_PATH__/usr/bin:/bin__BRISEL_PATH_END__\n"),
              "/usr/bin:/bin");
    EXPECT_EQ(unixenv::marked_path("__BRISEL_PATH__/usr/bin"), std::nullopt);
    EXPECT_EQ(unixenv::marked_path("__BRISEL_PATH____BRISEL_PATH_END__"), std::nullopt);
    unixenv::List env = {{"PATH", "/x:/y"}};
    EXPECT_EQ(unixenv::put_login_path(env, "/y:/z"), 1u);
    EXPECT_EQ(*unixenv::get(env, "PATH"), "/y:/z:/x");
    unixenv::List empty;
    EXPECT_EQ(unixenv::put_login_path(empty, ""), 0u);
    EXPECT_FALSE(unixenv::get(empty, "PATH"));
}

TEST(UnixEnv, ComposeKeepsEmptyValuesButNotScrubbedOnes) {
    unixenv::List base = {
        {"EDITOR", ""}, {"PAGER", ""}, {"CLAUDECODE", ""}, {"ZUDEV_X", ""}, {"HOME", "/h"}};
    auto got = unixenv::compose(base, list({{"PAGER", "less"}}), envset::keeper_contract("m", 1));
    EXPECT_EQ(*unixenv::get(got, "EDITOR"), "");
    EXPECT_EQ(*unixenv::get(got, "PAGER"), "less");
    EXPECT_FALSE(unixenv::get(got, "CLAUDECODE"));
    EXPECT_FALSE(unixenv::get(got, "ZUDEV_X"));
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST(UnixEnv, WslFacts) {
    EXPECT_TRUE(unixenv::is_wsl("Debian", std::nullopt));
    EXPECT_TRUE(unixenv::is_wsl("", "5.15.90.1-Microsoft-standard-WSL2"));
    EXPECT_FALSE(unixenv::is_wsl(std::nullopt, "6.1.0-13-amd64"));
    EXPECT_FALSE(unixenv::is_wsl(std::nullopt, std::nullopt));
    EXPECT_TRUE(unixenv::allowed("LC_ALL"));
    EXPECT_FALSE(unixenv::allowed("LC_"));
    EXPECT_FALSE(unixenv::allowed("EDITOR"));
}

TEST(UnixEnv, FillWslgInOrder) {
    std::set<std::string> present = {"/tmp/.X11-unix/X0",        "/run/user/1000",
                                     "/run/user/1000/wayland-0", "/run/user/1000/bus",
                                     "/mnt/wslg/PulseServer",    "/run/WSL/1_interop"};
    unixenv::HostFacts host{[&](const std::string& p) { return present.count(p) > 0; }, 1000, true};
    unixenv::List env;
    EXPECT_EQ(unixenv::fill_wslg(env, host),
              (std::vector<std::string>{"DISPLAY", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY",
                                        "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "WSL_INTEROP",
                                        "WSLENV"}));
    EXPECT_EQ(*unixenv::get(env, "DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");

    unixenv::List stale = {{"WSL_INTEROP", "/run/WSL/9_interop"}};
    EXPECT_TRUE(unixenv::refresh_interop(stale, host.exists));
    EXPECT_EQ(*unixenv::get(stale, "WSL_INTEROP"), "/run/WSL/1_interop");

    host.wsl = false;
    unixenv::List none;
    EXPECT_TRUE(unixenv::fill_wslg(none, host).empty());
}

}  // namespace
}  // namespace brisel_mux::os
