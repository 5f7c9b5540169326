#include "brisel_mux/remote.hpp"

#include <cctype>
#include <random>

#include <gtest/gtest.h>

namespace brisel_mux::remote {
namespace {

const std::string X86(TRIPLE_X86_64), ARM(TRIPLE_AARCH64);

const std::string SHA_A = std::string(8, 'a') + std::string(56, '1');
const std::string SHA_B = "1234abcd" + std::string(56, 'f');

TEST(Pins, BuiltInTextNamesBothBuilds) {
    auto builds = parse_pins(BUILTIN_PINS);
    ASSERT_TRUE(builds) << builds.error();
    ASSERT_EQ(builds->size(), 2u);
    EXPECT_EQ((*builds)[0].triple, TRIPLE_X86_64);
    EXPECT_EQ((*builds)[1].triple, TRIPLE_AARCH64);
    EXPECT_TRUE((*builds)[0].well_formed());
    EXPECT_NE(BUILTIN_PINS.find("0.3.5"), std::string_view::npos);
}

TEST(Pins, ParseCases) {
    struct Case {
        std::string text;
        std::optional<std::vector<Build>> builds;
        std::string error;
    };
    const std::string upper = "1234ABCD" + std::string(56, 'F');
    const Case cases[] = {
        {"", std::vector<Build>{}, ""},
        {"# only a comment\n\n   \n", std::vector<Build>{}, ""},
        {"  x " + upper + "  \r\n", std::vector<Build>{{"x", SHA_B}}, ""},
        {"# c\nx86 " + SHA_A + " extra\n", std::nullopt,
         "pins line 2: `x86 " + SHA_A + " extra` is not `<triple> <sha256>`"},
        {"lonely\n", std::nullopt, "pins line 1: `lonely` is not `<triple> <sha256>`"},
        {"# c\n\nx " + SHA_A.substr(1) + "\n", std::nullopt,
         "pins line 3: `" + SHA_A.substr(1) + "` is not a SHA-256"},
        {"x " + SHA_A + "\ny " + SHA_A.substr(0, 63) + "g\n", std::nullopt,
         "pins line 2: `" + SHA_A.substr(0, 63) + "g` is not a SHA-256"},
    };
    for (const auto& c : cases) {
        auto got = parse_pins(c.text);
        if (c.builds) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.builds) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(Pins, TripleForUname) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"Linux x86_64", TRIPLE_X86_64},
        {"Linux amd64", TRIPLE_X86_64},
        {"  Linux   aarch64 extra\n", TRIPLE_AARCH64},
        {"Linux arm64", TRIPLE_AARCH64},
        {"Darwin arm64", std::nullopt},
        {"linux x86_64", std::nullopt},
        {"Linux", std::nullopt},
        {"Linux riscv64", std::nullopt},
        {"Linux X86_64", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [uname, triple] : cases) EXPECT_EQ(triple_for(uname), triple) << uname;
}

TEST(Pins, DirNameTakesEightDigits) {
    EXPECT_EQ(dir_name("0.3.5", SHA_B), "0.3.5-1234abcd");
    EXPECT_EQ(dir_name("1", "abc"), "1-abc");
}

TEST(Greeting, Cases) {
    using K = Greeting::Kind;
    const std::pair<std::string, Greeting> cases[] = {
        {"BRISELMUX2\r", {K::Serves, ""}},
        {"\x01\xff junk BRISELMUX2", {K::Serves, ""}},
        {"BRISELMUX-NEED Linux riscv64", {K::Needs, "Linux riscv64"}},
        {"  BRISELMUX-NEED   Linux  x \r", {K::Needs, "Linux  x"}},
        {"BRISELMUX-NEED", {K::Needs, ""}},
        {"BRISELMUX-NEEDED", {K::Other, ""}},
        {"BRISELMUX-NEED \xff", {K::Needs, "\xEF\xBF\xBD"}},
        {"BRISELMUX2 later", {K::Other, ""}},
        {"", {K::Other, ""}},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(greeting(line), want) << line;
}

TEST(Scripts, DeployTextIsTheFixedTemplate) {
    auto script = deploy_script("0.3.5", Build{X86, SHA_B});
    ASSERT_TRUE(script);
    const std::string want =
        "set -u; umask 077; d=\"$HOME/.local/share/brisel/mux/0.3.5-1234abcd\"; "
        "artifact=\"$d/.tmp.$$\"; sum=\"$d/.sha.$$\"; trap 'rm -f \"$artifact\" \"$sum\"' EXIT; "
        "trap 'exit 9' HUP INT TERM PIPE; mkdir -p \"$d\" || exit 8; cat > \"$artifact\" || "
        "exit 8; expected=" +
        SHA_B +
        "; if command -v sha256sum >/dev/null 2>&1; then actual=$(sha256sum \"$artifact\"); "
        "actual=${actual%% *}; elif command -v shasum >/dev/null 2>&1; then actual=$(shasum -a "
        "256 \"$artifact\"); actual=${actual%% *}; elif command -v openssl >/dev/null 2>&1; then "
        "actual=$(openssl dgst -sha256 \"$artifact\"); actual=${actual##* }; else echo 'no "
        "SHA-256 verifier is installed' >&2; exit 6; fi; [ \"$actual\" = \"$expected\" ] || { "
        "echo 'BRISELMUX-BADSHA' >&2; exit 7; }; chmod 0755 \"$artifact\" && mv -f \"$artifact\" "
        "\"$d/brisel-mux\" && printf '%s\\n' \"$expected\" > \"$sum\" && mv -f \"$sum\" "
        "\"$d/brisel-mux.sha256\" || exit 8; printf 'BRISELMUX-DEPLOYED %s\\n' \"$d\"; exit 0";
    EXPECT_EQ(*script, want);
}

TEST(Scripts, UpperCaseDigestIsWrittenInLowerCaseButNamesItsFolderAsStored) {
    const std::string upper = "1234ABCD" + std::string(56, 'F');
    auto script = deploy_script("1", Build{X86, upper});
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("expected=" + SHA_B + ";"), std::string::npos);
    EXPECT_NE(script->find("/mux/1-1234ABCD\""), std::string::npos);
}

TEST(Scripts, StubArmsAndStart) {
    const std::vector<Build> builds = {
        {X86, SHA_A},
        {"riscv64gc-unknown-linux-musl", SHA_B},
        {ARM, SHA_B.substr(0, 63)},
        {ARM, SHA_B},
    };
    const std::string s = stub("0.3.5", builds, "main");
    EXPECT_EQ(s,
              "u=$(uname -sm); d=; s=; case \"$u\" in \"Linux x86_64\"|\"Linux amd64\") "
              "d=\"$HOME/.local/share/brisel/mux/0.3.5-aaaaaaaa\"; s=" +
                  SHA_A +
                  ";; \"Linux aarch64\"|\"Linux arm64\") "
                  "d=\"$HOME/.local/share/brisel/mux/0.3.5-1234abcd\"; s=" +
                  SHA_B +
                  ";; *) ;; esac; if [ -n \"$d\" ] && [ -x \"$d/brisel-mux\" ]; then r=; { read "
                  "-r r < \"$d/brisel-mux.sha256\"; } 2>/dev/null; if [ \"$r\" = \"$s\" ]; then "
                  "exec \"$d/brisel-mux\" attach --stdio --instance main; fi; fi; printf "
                  "'BRISELMUX-NEED %s\\n' \"$u\"; exit 0");
    EXPECT_EQ(stub("0.3.5", {}, "has space"),
              "u=$(uname -sm); d=; s=; case \"$u\" in *) ;; esac; printf 'BRISELMUX-NEED %s\\n' "
              "\"$u\"; exit 0");
}

TEST(Scripts, RestartAndForgetTexts) {
    EXPECT_EQ(restart_brain_script("0.3.5", {X86, SHA_B}, "main", 4242),
              "d=\"$HOME/.local/share/brisel/mux/0.3.5-1234abcd\"; if [ ! -x \"$d/brisel-mux\" ]; "
              "then printf 'no executable brisel-mux of this build at %s\\n' \"$d/brisel-mux\" "
              ">&2; exit 6; fi; exec \"$d/brisel-mux\" restart-brain --instance main --pid 4242");
    auto forget = forget_script("t_1");
    ASSERT_TRUE(forget);
    EXPECT_NE(forget->find("stop --if-idle --instance t_1 2>&1"), std::string::npos);
    EXPECT_NE(forget->find("\"$HOME/.local/state/brisel/mux/t_1/keeper.lock\" "
                           "\"/tmp/brisel-$(id -u)/t_1/keeper.lock\""),
              std::string::npos);
    EXPECT_TRUE(forget->ends_with("printf 'BRISELMUX-FORGOTTEN\\n'; exit 0"));
}

// Text that must never reach a script.
const std::vector<std::string> HOSTILE = {
    "",
    "a b",
    "a'b",
    "a\"b",
    "$(id)",
    "`id`",
    "a;b",
    "a\nb",
    "a\rb",
    "a/b",
    "a\\b",
    "a|b",
    "a&b",
    "a>b",
    "a*b",
    "~a",
    "${x}",
    "a\tb",
    "a$b",
    "a=b",
    "(a)",
    "a#b",
    "a!b",
    "a?b",
    "{a}",
    "a,b",
    "\xff",
    "caf\xc3\xa9",
    std::string("a\0b", 3),
};

TEST(Scripts, HostileTextIsNeverWritten) {
    const Build good{X86, SHA_A};
    const std::string plain_stub = stub("0.3.5", {}, "x space");
    for (const auto& word : HOSTILE) {
        EXPECT_FALSE(safe_word(word)) << word;
        EXPECT_FALSE(deploy_script(word, good)) << word;
        EXPECT_FALSE(restart_brain_script(word, good, "main", 10)) << word;
        EXPECT_FALSE(restart_brain_script("0.3.5", good, word, 10)) << word;
        EXPECT_FALSE(forget_script(word)) << word;
        EXPECT_EQ(stub("0.3.5", {}, word), plain_stub) << word;
        // An unsafe version drops every arm.
        EXPECT_EQ(stub(word, std::vector<Build>{good}, "x space"), plain_stub) << word;
    }
    const std::string bad_digests[] = {SHA_A.substr(1),
                                       SHA_A + "0",
                                       SHA_A.substr(0, 63) + "'",
                                       SHA_A.substr(0, 63) + "\"",
                                       SHA_A.substr(0, 63) + "g",
                                       SHA_A.substr(0, 63) + " ",
                                       ""};
    for (const auto& sha : bad_digests) {
        const Build bad{X86, sha};
        EXPECT_FALSE(bad.well_formed()) << sha;
        EXPECT_FALSE(deploy_script("0.3.5", bad)) << sha;
        EXPECT_FALSE(restart_brain_script("0.3.5", bad, "main", 10)) << sha;
        EXPECT_EQ(stub("0.3.5", std::vector<Build>{bad}, "x space"), plain_stub) << sha;
    }
    for (uint32_t pid : {0u, 1u}) EXPECT_FALSE(restart_brain_script("0.3.5", good, "main", pid));
    EXPECT_TRUE(restart_brain_script("0.3.5", good, "main", 2));
    EXPECT_TRUE(restart_brain_script("0.3.5", good, "main", UINT32_MAX));
}

TEST(Scripts, EveryAcceptedRandomWordIsSafe) {
    std::mt19937 rng(28);
    const std::string pool = "aZ09+-._ '\"$`;()\n\t|&<>*?!#{}\\/~=,\xc3\xa9\xff";
    std::uniform_int_distribution<size_t> len(0, 6), pick(0, pool.size() - 1);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string word;
        for (size_t n = len(rng); n > 0; --n) word += pool[pick(rng)];
        const bool ok = forget_script(word).has_value();
        EXPECT_EQ(ok, safe_word(word));
        if (!ok) continue;
        ++accepted;
        for (char c : word) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                        c == '.' || c == '_')
                << word;
        }
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace brisel_mux::remote
