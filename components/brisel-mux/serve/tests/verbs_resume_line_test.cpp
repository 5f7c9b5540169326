// The resume line and the folder line, spelled per shell, and read back by
// real shells where they are installed.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "brisel_mux/serve/verbs/resume_line.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::verbs::resume_line {
namespace {

using Words = std::vector<std::string>;

// The values an agent's report could hand us for its session.
const std::string HOSTILE[] = {
    "a b",           "it's", "$(touch MARK)", "`touch MARK`", ";touch MARK", "\"x\"", "\\", "*",
    "\u2018x\u2019", "",
};

TEST(ResumeLine, FamilyByTheProgramsBaseName) {
    const std::pair<std::optional<std::string>, Family> cases[] = {
        {"bash", Family::Posix},       {"/bin/dash", Family::Posix},
        {"-zsh", Family::Posix},       {"/usr/bin/mksh", Family::Posix},
        {"fish", Family::Fish},        {"-fish", Family::Fish},
        {"/opt/pwsh", Family::Pwsh},   {"cat", Family::Other},
        {"bashful", Family::Other},    {"", Family::Other},
        {std::nullopt, Family::Other}, {"Bash", Family::Other},
    };
    for (const auto& [program, family] : cases) {
        EXPECT_EQ(family_of(program), family) << program.value_or("(none)");
    }
}

TEST(ResumeLine, EachFamilyQuotesEveryWord) {
    struct Case {
        Family family;
        Words argv;
        std::string line;
    };
    const Case cases[] = {
        {Family::Posix, {"claude", "--resume", "a b"}, "'claude' '--resume' 'a b'"},
        {Family::Posix, {"c", "it's"}, "'c' 'it'\\''s'"},
        {Family::Posix, {"c", "$(touch MARK)"}, "'c' '$(touch MARK)'"},
        {Family::Posix, {"c", "\\", ""}, "'c' '\\' ''"},
        {Family::Fish, {"c", "it's"}, "'c' 'it\\'s'"},
        {Family::Fish, {"c", "a\\b"}, "'c' 'a\\\\b'"},
        {Family::Fish, {"c", "`touch MARK`"}, "'c' '`touch MARK`'"},
        {Family::Pwsh, {"c", "it's"}, "& 'c' 'it''s'"},
        {Family::Pwsh, {"c", "\u2018x\u2019"}, "& 'c' '\u2018\u2018x\u2019\u2019'"},
        {Family::Pwsh, {"c", "\u201Ax\u201B"}, "& 'c' '\u201A\u201Ax\u201B\u201B'"},
        {Family::Pwsh, {"c", "$(x)"}, "& 'c' '$(x)'"},
        {Family::Other,
         {"codex", "resume", "id-1_2@h:3,4/5.6+7=8%"},
         "codex resume id-1_2@h:3,4/5.6+7=8%"},
    };
    for (const auto& c : cases) {
        auto line = command(c.family, c.argv, "p1", "sh");
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(*line, c.line);
    }
}

TEST(ResumeLine, RefusesWhatAShellCouldReadOtherwise) {
    const std::string unsafe =
        "pane p4 runs cat, and its resume line cannot be spelled for it safely";
    const std::string control = "the resume line holds a control character and is not typed";
    struct Case {
        Family family;
        Words argv;
        std::string message;
    };
    const Case cases[] = {
        {Family::Pwsh, {"c", "\"x\""}, unsafe},
        {Family::Other, {"c", "a b"}, unsafe},
        {Family::Other, {"c", ""}, unsafe},
        {Family::Other, {"c", "*"}, unsafe},
        {Family::Other, {"c", "it's"}, unsafe},
        {Family::Other, {"c", ";touch"}, unsafe},
        {Family::Other, {"c", "\u00e9"}, unsafe},
        {Family::Other, {}, unsafe},
        {Family::Posix, {"c", "a\nb"}, control},
        {Family::Posix, {"c", "a\rb"}, control},
        {Family::Fish, {"c", std::string("a\0b", 3)}, control},
        {Family::Pwsh, {"c", "a\x1b[2Jb"}, control},
        {Family::Posix, {"c", "a\x7f"}, control},
        {Family::Posix, {"c", "a\u0085"}, control},  // NEL
        {Family::Posix, {"c", "a\u009b"}, control},  // CSI
        {Family::Other, {"c", "a\tb"}, control},
    };
    for (const auto& c : cases) {
        auto line = command(c.family, c.argv, "p4", "cat");
        ASSERT_FALSE(line) << c.argv.back();
        EXPECT_EQ(line.error().code, "failed");
        EXPECT_EQ(line.error().message, c.message) << c.argv.back();
    }
    EXPECT_EQ(command(Family::Other, {"c", "a b"}, "p4", std::nullopt).error().message,
              "pane p4 runs no known program, and its resume line cannot be spelled for it safely");
    // A no-break space (C2 A0) and other letters after C2 are no controls.
    EXPECT_TRUE(command(Family::Posix, {"c", "a\u00a0\u00c2b"}, "p4", "sh"));
}

TEST(ResumeLine, FolderLines) {
    struct Case {
        Family family;
        std::string folder;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {Family::Posix, "/w/a dir/it's", "cd '/w/a dir/it'\\''s' && L"},
        {Family::Fish, "/w/it's\\", "cd '/w/it\\'s\\\\'; and L"},
        {Family::Pwsh, "/w/it's\u2019",
         "Set-Location -LiteralPath '/w/it''s\u2019\u2019' -ErrorAction Stop; L"},
        {Family::Other, "/w", std::nullopt},
        {Family::Posix, "/w/a\nb", std::nullopt},
        {Family::Pwsh, "/w/\x1b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(change_dir(c.family, c.folder, "L"), c.line) << c.folder;
}

// Runs `line` in `shell -c` inside `dir`; its output.
std::string run_in(const std::string& shell, const std::filesystem::path& dir,
                   const std::string& line) {
    const std::string script = dir / "line";
    FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(line.c_str(), f);
    std::fclose(f);
    const std::string cmd = "cd '" + dir.string() + "' && " + shell + " ./line 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 256> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

TEST(ResumeLine, RealShellsReadBackExactlyTheWords) {
    for (const std::string shell : {"/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/fish"}) {
        if (!std::filesystem::exists(shell)) continue;
        const Family family = family_of(shell);
        for (const auto& value : HOSTILE) {
            test_support::TempDir dir("brisel-resume-line");
            std::filesystem::create_directory(dir.path() / "it's here");
            std::filesystem::create_directory(dir.path() / "it's here" / "x");
            const Words argv = {"printf", "[%s]", value};
            auto line = command(family, argv, "p1", shell);
            ASSERT_TRUE(line) << shell << " " << value;
            auto moved = change_dir(family, (dir.path() / "it's here").string(), *line + "; pwd");
            ASSERT_TRUE(moved);
            EXPECT_EQ(run_in(shell, dir.path(), *moved),
                      "[" + value + "]" + (dir.path() / "it's here").string() + "\n")
                << shell << " " << *moved;
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "MARK")) << shell << " " << value;
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "it's here" / "MARK"));
        }
    }
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::resume_line
