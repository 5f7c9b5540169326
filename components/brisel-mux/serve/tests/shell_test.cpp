#include "brisel_mux/serve/shell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "os/login.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::shell {
namespace {

namespace fs = std::filesystem;

TEST(DefaultShell, ChoosesTheFirstShellThatRuns) {
    const std::set<std::string> runs = {"/usr/bin/fish", "/bin/bash"};
    auto executable = [&](const std::string& p) { return runs.contains(p); };
    struct Case {
        const char* name;
        std::optional<std::string_view> env;
        std::optional<std::string> passwd;
        const char* want;
    };
    const Case cases[] = {
        {"$SHELL runs", "/usr/bin/fish", "/bin/bash", "/usr/bin/fish"},
        {"$SHELL missing", std::nullopt, "/bin/bash", "/bin/bash"},
        {"$SHELL empty", "", "/bin/bash", "/bin/bash"},
        {"$SHELL relative", "bash", "/usr/bin/fish", "/usr/bin/fish"},
        {"$SHELL does not run", "/usr/bin/zsh", "/bin/bash", "/bin/bash"},
        {"neither runs", "/usr/bin/zsh", "/bin/zsh", "/bin/sh"},
        {"no passwd shell", "/usr/bin/zsh", std::nullopt, "/bin/sh"},
        {"relative passwd shell", std::nullopt, "bash", "/bin/sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_shell(
                      c.env, [&] { return c.passwd; }, executable),
                  c.want);
    }
}

TEST(DefaultShell, PasswdIsAskedOnlyWhenNeeded) {
    int asked = 0;
    auto passwd = [&]() -> std::optional<std::string> {
        ++asked;
        return "/bin/bash";
    };
    auto all_run = [](const std::string&) { return true; };
    EXPECT_EQ(choose_shell("/bin/zsh", passwd, all_run), "/bin/zsh");
    EXPECT_EQ(asked, 0);
}

TEST(DefaultShell, ReadsRealFiles) {
    test_support::TempDir dir;
    const fs::path root = dir.path();
    std::ofstream(root / "runs") << "#!/bin/sh\n";
    fs::permissions(root / "runs", fs::perms::owner_all);
    std::ofstream(root / "text") << "not a program\n";
    fs::permissions(root / "text", fs::perms::owner_read | fs::perms::owner_write);
    const std::pair<fs::path, std::string> cases[] = {
        {root / "runs", (root / "runs").string()},
        {root / "text", "/bin/sh"},
        {root, "/bin/sh"},  // a folder
        {root / "missing", "/bin/sh"},
    };
    for (const auto& [env, want] : cases) {
        auto none = []() -> std::optional<std::string> { return std::nullopt; };
        EXPECT_EQ(choose_shell(env.string(), none, os::login::is_executable_file), want);
    }
    // The real wiring: whatever it picks is an absolute path.
    const std::string chosen = default_shell();
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.front(), '/');
}

// Windows paths read from fixture files: "C:\a\b" is ROOT/C/a/b.
class FixtureFiles final : public ProbeFiles {
public:
    explicit FixtureFiles(fs::path root) : root_(std::move(root)) {}

    std::unique_ptr<ProbeFile> open(const std::string& path) const override {
        std::string rel;
        for (char c : path) {
            if (c == ':') continue;
            rel.push_back(c == '\\' ? '/' : c);
        }
        opened.push_back(path);
        auto file = std::make_unique<File>(root_ / fs::path(rel).relative_path());
        if (!file->in) return nullptr;
        return file;
    }

    mutable std::vector<std::string> opened;

private:
    struct File final : ProbeFile {
        explicit File(const fs::path& p) : in(p, std::ios::binary) {}
        bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
            return in.gcount() == static_cast<std::streamsize>(out.size());
        }
        std::ifstream in;
    };
    fs::path root_;
};

std::string program_header(uint32_t pe_at, std::string_view sig = std::string_view("PE\0\0", 4)) {
    std::string b(pe_at + sig.size(), '\0');
    b[0] = 'M';
    b[1] = 'Z';
    for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<char>(pe_at >> (8 * i));
    b.replace(pe_at, sig.size(), sig);
    return b;
}

TEST(WindowsDefaultShell, FindsTheFirstProgramOnThePath) {
    test_support::TempDir dir;
    const fs::path root = dir.path();
    const std::map<std::string, std::string> fixtures = {
        {"C/good", program_header(0x80)},
        {"C/also", program_header(0x40)},
        {"C/short", "MZ12345678"},  // 10 bytes
        {"C/text", std::string(100, 'x')},
        {"C/notpe", program_header(0x80, std::string_view("PE\0x", 4))},
        {"C/beyond", program_header(0x80).substr(0, 100)},  // the offset lies past the end
        {"rel", program_header(0x80)},
        {"D/Program Files;x/PowerShell", program_header(0x80)},
    };
    for (const auto& [folder, bytes] : fixtures) {
        fs::create_directories(root / folder);
        std::ofstream(root / folder / "pwsh.exe", std::ios::binary) << bytes;
    }
    fs::create_directories(root / "C/empty");
    FixtureFiles files(root);

    struct Case {
        const char* name;
        std::optional<std::string_view> path;
        const char* want;
    };
    const Case cases[] = {
        {"no PATH", std::nullopt, "powershell.exe"},
        {"empty PATH", "", "powershell.exe"},
        {"a relative folder then an absolute one", "rel;C:\\good", "C:\\good\\pwsh.exe"},
        {"the first that counts", "C:\\empty;C:\\also;C:\\good", "C:\\also\\pwsh.exe"},
        {"a text file is passed over", "C:\\text", "powershell.exe"},
        {"a 10-byte file is passed over", "C:\\short;C:\\good", "C:\\good\\pwsh.exe"},
        {"no PE signature", "C:\\notpe;C:\\beyond;C:\\good", "C:\\good\\pwsh.exe"},
        {"a trailing separator", "C:\\good\\", "C:\\good\\pwsh.exe"},
        {"a drive without a root is relative", "C:good", "powershell.exe"},
        {"a quoted entry holding ;", "C:\\empty;\"D:\\Program Files;x\\PowerShell\"",
         "D:\\Program Files;x\\PowerShell\\pwsh.exe"},
        {"not UTF-8", "C:\\good\\\xff;", "powershell.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_default_shell(c.path, files), c.want);
    }
}

TEST(WindowsDefaultShell, RelativeEntriesAreNeverOpened) {
    test_support::TempDir dir;
    FixtureFiles files(dir.path());
    EXPECT_EQ(windows_default_shell("rel;.\\x;\\rooted;C:drive", files), "powershell.exe");
    EXPECT_TRUE(files.opened.empty());
}

TEST(WindowsDefaultShell, PathRules) {
    const std::pair<std::string_view, std::vector<std::string>> splits[] = {
        {"a;b", {"a", "b"}},
        {"a;;b;", {"a", "", "b", ""}},
        {"\"a;b\";c", {"a;b", "c"}},
        {"C:\\\"x\"y", {"C:\\xy"}},
    };
    for (const auto& [text, want] : splits) EXPECT_EQ(split_windows_path(text), want) << text;
    const std::pair<std::string_view, bool> absolutes[] = {
        {"C:\\x", true},        {"c:/x", true}, {"\\\\server\\share", true},
        {"\\\\?\\C:\\x", true}, {"C:x", false}, {"\\x", false},
        {"x\\y", false},        {"", false},    {"1:\\x", false},
    };
    for (const auto& [text, want] : absolutes) EXPECT_EQ(windows_absolute(text), want) << text;
}

}  // namespace
}  // namespace brisel_mux::serve::shell
