#include <gtest/gtest.h>

#include "os/cmdline.hpp"

namespace brisel_mux::os::cmdline {
namespace {

TEST(CommandLine, QuotesAndSplitsBack) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    const Case cases[] = {
        {{"C:\\Program Files\\x.exe", "a b"}, "\"C:\\Program Files\\x.exe\" \"a b\""},
        {{"p", "c\"d"}, "p \"c\\\"d\""},
        {{"p", "e\\"}, "p e\\"},
        {{"p", " \\"}, "p \" \\\\\""},
        {{"p", ""}, "p \"\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"p", "x", "y"}, "p x y"},
    };
    for (const auto& c : cases) {
        auto line = command_line(c.argv);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, c.line);
        EXPECT_EQ(split_command_line(*line), c.argv) << c.line;
    }
}

TEST(CommandLine, Refusals) {
    EXPECT_EQ(command_line({}).error(), "a pane needs a program to run: its argv is empty");
    EXPECT_EQ(command_line({"a\"b"}).error(), "`a\"b` cannot be a program name");
    EXPECT_EQ(command_line({"p", std::string("a\0b", 3)}).error(),
              "an argument holds a NUL, which no command line can carry");
}

TEST(CommandLine, SplitsByTheRuntimeRules) {
    struct Case {
        std::string line;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"   ", {}},
        {"\"C:\\a b\\p.exe\"x y", {"C:\\a b\\p.exe", "y"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"\"", {"p", ""}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p \\\\\\\"x", {"p", "\\\"x"}},
        {"p\t \"un closed", {"p", "un closed"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.argv) << c.line;
}

TEST(Shells, KnowsShellsByName) {
    const std::pair<const char*, std::optional<Shell>> cases[] = {
        {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", Shell::PowerShell},
        {"/usr/bin/pwsh", Shell::PowerShell},
        {"-bash", Shell::Posix},
        {"CMD.EXE", Shell::Cmd},
        {"/bin/zsh", Shell::Posix},
        {"fish", Shell::Fish},
        {"python", std::nullopt},
        {"-", std::nullopt},
    };
    for (auto [program, kind] : cases) EXPECT_EQ(shell_of(program), kind) << program;
}

TEST(Shells, ChangeDirLines) {
    struct Case {
        const char* program;
        std::string folder;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"bash", "/srv/O'Brien", "cd '/srv/O'\\''Brien' && run"},
        {"fish", "/a\\b'c", "cd '/a\\\\b\\'c' && run"},
        {"pwsh", "C:\\O'Brien", "Set-Location -LiteralPath 'C:\\O''Brien' -ErrorAction Stop; run"},
        {"pwsh", "C:\\\u2019x",
         "Set-Location -LiteralPath 'C:\\\u2019\u2019x' -ErrorAction Stop; run"},
        {"cmd", "C:\\w", "cd /d \"C:\\w\" && run"},
        {"cmd", "\\\\server\\share", std::nullopt},
        {"cmd", "C:\\100%", std::nullopt},
        {"bash", "/tmp/a\nrm -rf ~", std::nullopt},
        {"bash", "/tmp/\xc2\x9b", std::nullopt},
        {"python", "/tmp", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(change_dir_line(c.program, c.folder, "run"), c.line) << c.folder;
}

TEST(Shells, WindowsPathSearchOrder) {
    std::vector<std::string> tried;
    auto probe = [&](const std::string& p) {
        tried.push_back(p);
        return false;
    };
    EXPECT_FALSE(find_on_windows_path("git", "\"C:\\a\\\";C:\\b\\\\", probe));
    EXPECT_EQ(tried, (std::vector<std::string>{"C:\\a\\git.exe", "C:\\a\\git.com", "C:\\b\\git.exe",
                                               "C:\\b\\git.com"}));
    tried.clear();
    EXPECT_FALSE(find_on_windows_path("x.y", "C:\\a;;C:\\b", probe));
    EXPECT_EQ(tried, (std::vector<std::string>{"C:\\a\\x.y", "C:\\b\\x.y"}));
    EXPECT_FALSE(find_on_windows_path("C:\\git", "C:\\a", probe));
    EXPECT_EQ(find_on_windows_path("git", "C:\\a",
                                   [](const std::string& p) { return p == "C:\\a\\git.com"; }),
              "C:\\a\\git.com");
}

}  // namespace
}  // namespace brisel_mux::os::cmdline
